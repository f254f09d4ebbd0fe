// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace quorrel::hook_sender {

// Whether the socket listening on 127.0.0.1:`port` belongs to `uid`: while Quorrel is not running, anyone on
// the machine could listen on the port and collect the token and the payloads. The kernel is asked which
// listener a connection to 127.0.0.1:port would reach (sock_diag); when it names one, its owner decides.
// When it names none or cannot be asked, /proc/net/tcp decides: the first LISTEN entry on 127.0.0.1 or
// 0.0.0.0 with the port (the kernel refuses an overlapping bind while a socket listens, and lets two sockets
// share the port only when they belong to the same user). The kernel lists every listening socket before the
// others, so that search ends at the first socket in another state. No entry (nobody listening, or
// /proc/net/tcp unreadable) is "no". A system without /proc/net/tcp at all is "yes", as for the hook scripts.
bool listenerIsOurs(uint16_t port, uid_t uid);

} // namespace quorrel::hook_sender
