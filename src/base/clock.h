// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>

namespace quorrel {

// Wall-clock source, injectable so that time-based rules are tested without waiting.
using Clock = std::function<QDateTime()>;

inline QDateTime systemNow() {
    return QDateTime::currentDateTimeUtc();
}

// Source of a time that only moves forward, for how long something lasted; injectable the same way.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline std::chrono::steady_clock::time_point monotonicNow() {
    return std::chrono::steady_clock::now();
}

} // namespace quorrel
