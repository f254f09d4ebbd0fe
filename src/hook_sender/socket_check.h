// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

namespace quorrel::hook_sender {

// Whether the Unix socket at `path` (absolute) may be given the token and the payloads: on a remote host it
// is the end of the desktop's link, which ssh makes in Quorrel's private folder there. It must be a socket
// (not a link to one) that belongs to `uid`, in a folder (not a link either) that belongs to `uid` and that
// nobody else may write, so that no other account can have put it there or swap it for its own. Only the
// path's last two parts are looked at; a path too long for a socket address is "no".
bool socketIsOurs(const char* path, uid_t uid);

} // namespace quorrel::hook_sender
