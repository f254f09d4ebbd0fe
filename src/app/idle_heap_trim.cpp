// SPDX-License-Identifier: MIT
#include "app/idle_heap_trim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quorrel {

IdleHeapTrim::IdleHeapTrim(std::chrono::milliseconds quietPeriod, std::function<void()> trim,
                           OneShotTimers& timers, QObject* parent)
    : QObject(parent), m_quietPeriod(quietPeriod), m_timers(timers), m_trim(std::move(trim)) {}

void IdleHeapTrim::noteActivity() {
    // Called for every change the model sees: counting is all it does while the timer runs.
    ++m_activity;
    if (!m_timer)
        startQuietPeriod();
}

void IdleHeapTrim::startQuietPeriod() {
    m_activityAtStart = m_activity;
    m_timer = m_timers.start(this, m_quietPeriod, [this] { quietPeriodEnded(); });
}

void IdleHeapTrim::quietPeriodEnded() {
    m_timer.reset();
    if (m_activity != m_activityAtStart) {
        startQuietPeriod();
        return;
    }
    if (m_trim)
        m_trim();
}

void IdleHeapTrim::releaseFreeHeap() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

} // namespace quorrel
