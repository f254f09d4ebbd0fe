// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

namespace quorrel::hook_sender {

// A point on the monotonic clock after which the sender gives up; every wait is bounded by one.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds fromNow)
        : m_end(std::chrono::steady_clock::now() + fromNow) {}

    // The earlier of the two.
    static Deadline earlier(const Deadline& a, const Deadline& b) { return a.m_end < b.m_end ? a : b; }

    // What is left, in whole milliseconds rounded up (for poll), 0 once passed.
    int remainingMilliseconds() const {
        const auto left = m_end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return 0;
        return int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

private:
    std::chrono::steady_clock::time_point m_end;
};

// Waits until `fd` is ready for the poll `events` (a hang-up or an error counts as ready: the next read or
// write reports it); false when the deadline passes first.
bool waitUntilReady(int fd, short events, const Deadline& deadline);

} // namespace quorrel::hook_sender
