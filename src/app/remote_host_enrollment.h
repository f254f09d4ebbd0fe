// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QString>

namespace quorrel {

// Adding and removing a remote host here, for `quorrel remote add/remove` and the desktop menu alike: the
// hosts file in the support folder and the host's token (RemoteHostTokens). A running Quorrel follows the
// hosts file and links to what it holds.

// Refuses a name ssh may not be given and a host already added. The host gets a new token, made before the
// host is written to the hosts file, so that a running Quorrel that sees the host finds its token; the token
// is removed again when the host could then not be written.
Result<void> addRemoteHost(const QString& supportFolder, const QString& name);

// Refuses a host that was not added. The host leaves the hosts file first (a running Quorrel then closes its
// socket and ends its link), then its token is removed.
Result<void> removeRemoteHost(const QString& supportFolder, const QString& name);

} // namespace quorrel
