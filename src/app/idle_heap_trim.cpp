// SPDX-License-Identifier: MIT
#include "app/idle_heap_trim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quorrel {

IdleHeapTrim::IdleHeapTrim(std::chrono::milliseconds quietPeriod, std::function<void()> trim, QObject* parent)
    : QObject(parent), m_trim(std::move(trim)) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(quietPeriod);
    connect(&m_timer, &QTimer::timeout, this, &IdleHeapTrim::quietPeriodEnded);
}

void IdleHeapTrim::noteActivity() {
    // Called for every change the model sees: counting is all it does while the timer runs.
    ++m_activity;
    if (!m_timer.isActive()) {
        m_activityAtStart = m_activity;
        m_timer.start();
    }
}

void IdleHeapTrim::quietPeriodEnded() {
    if (m_activity != m_activityAtStart) {
        m_activityAtStart = m_activity;
        m_timer.start();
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
