// SPDX-License-Identifier: MIT
#include "hook_sender/deadline.h"

#include <cerrno>
#include <poll.h>

namespace quorrel::hook_sender {

bool waitUntilReady(int fd, short events, const Deadline& deadline) {
    for (;;) {
        const int left = deadline.remainingMilliseconds();
        if (left == 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, left);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

} // namespace quorrel::hook_sender
