// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

namespace quorrel::testing {

// A loopback port nobody listens on: the kernel handed it out a moment ago and it was closed again (0 when no
// port could be had).
quint16 freePort();

// Whether a listener could take `port` on 127.0.0.1 right now.
bool portIsFree(quint16 port);

} // namespace quorrel::testing
