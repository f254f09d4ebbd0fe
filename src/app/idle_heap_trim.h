// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace quorrel {

// Hands the memory a burst of work has freed back to the system once the process has been quiet for a
// while. The allocator keeps freed memory inside its arenas, where a few live objects scattered across a
// burst's allocations pin many megabytes that nothing uses. When activity is noted, the next quiet period of
// `quietPeriod` (checked at most once per period, never while idle) ends with one call of `trim`, by default
// glibc's malloc_trim(0).
class IdleHeapTrim : public QObject {
    Q_OBJECT
public:
    explicit IdleHeapTrim(std::chrono::milliseconds quietPeriod, std::function<void()> trim = releaseFreeHeap,
                          QObject* parent = nullptr);

    void noteActivity();

    // Returns the free pages of every allocator arena to the system (nothing where the C library has no way).
    static void releaseFreeHeap();

private:
    void quietPeriodEnded();

    QTimer m_timer;
    std::function<void()> m_trim;
    quint64 m_activity = 0;
    quint64 m_activityAtStart = 0;
};

} // namespace quorrel
