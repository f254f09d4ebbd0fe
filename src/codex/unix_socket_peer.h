// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <optional>
#include <sys/types.h>

namespace quorrel {

// The user id of the process at the other end of a connected Unix-domain socket (SO_PEERCRED), or nothing
// when the descriptor is not one.
std::optional<uid_t> unixSocketPeerUid(qintptr descriptor);

// Empty when a socket whose peer runs as `peer` may be trusted by a process running as `self`; otherwise why
// not, in words fit for a status line.
QString unixSocketPeerProblem(std::optional<uid_t> peer, uid_t self);

} // namespace quorrel
