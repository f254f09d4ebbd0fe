// SPDX-License-Identifier: MIT
#include "hook_sender/deadline.h"

#include <errno.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace quorrel::hook_sender {

namespace {

// A system call rather than the vDSO's clock_gettime: the sender reads the clock a few times in all, and
// finding and touching the vDSO's pages costs more than that.
long long nowMicroseconds() {
    timespec now{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

Deadline::Deadline(long long millisecondsFromNow) : m_end(nowMicroseconds() + millisecondsFromNow * 1000) {}

int Deadline::remainingMilliseconds() const {
    const long long left = m_end - nowMicroseconds();
    if (left <= 0)
        return 0;
    const long long milliseconds = (left + 999) / 1000;
    return milliseconds > 0x7fffffff ? 0x7fffffff : int(milliseconds);
}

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
