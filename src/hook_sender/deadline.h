// SPDX-License-Identifier: MIT
#pragma once

namespace quorrel::hook_sender {

// A point on the monotonic clock after which the sender gives up; every wait is bounded by one.
class Deadline {
public:
    explicit Deadline(long long millisecondsFromNow);

    // The earlier of the two.
    static Deadline earlier(const Deadline& a, const Deadline& b) { return a.m_end < b.m_end ? a : b; }

    // What is left, in whole milliseconds rounded up (for poll), 0 once passed.
    int remainingMilliseconds() const;

private:
    long long m_end; // microseconds on CLOCK_MONOTONIC
};

// Waits until `fd` is ready for the poll `events` (a hang-up or an error counts as ready: the next read or
// write reports it); false when the deadline passes first.
bool waitUntilReady(int fd, short events, const Deadline& deadline);

} // namespace quorrel::hook_sender
