// SPDX-License-Identifier: MIT
#pragma once

#include "base/one_shot_timers.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace quorrel {

// Hands the memory a burst of work has freed back to the system once the process has been quiet for a
// while. The allocator keeps freed memory inside its arenas, where a few live objects scattered across a
// burst's allocations pin many megabytes that nothing uses. When activity is noted, the next quiet period of
// `quietPeriod` (checked at most once per period, never while idle) ends with one call of `trim`, by default
// glibc's malloc_trim(0). The quiet periods run on `timers`, which must outlive it.
class IdleHeapTrim : public QObject {
    Q_OBJECT
public:
    explicit IdleHeapTrim(std::chrono::milliseconds quietPeriod, std::function<void()> trim = releaseFreeHeap,
                          OneShotTimers& timers = qtTimers(), QObject* parent = nullptr);

    void noteActivity();

    // Returns the free pages of every allocator arena to the system (nothing where the C library has no way).
    static void releaseFreeHeap();

private:
    void startQuietPeriod();
    void quietPeriodEnded();

    const std::chrono::milliseconds m_quietPeriod;
    OneShotTimers& m_timers;
    std::unique_ptr<OneShotTimers::Timer> m_timer; // while a quiet period runs
    std::function<void()> m_trim;
    quint64 m_activity = 0;
    quint64 m_activityAtStart = 0;
};

} // namespace quorrel
