// SPDX-License-Identifier: MIT
#include "base/one_shot_timers.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace quorrel {

namespace {

// The QTimer is a child of context, so destroying context deletes it, and the QPointer then reads
// null in the destructor.
class QtTimer : public OneShotTimers::Timer {
public:
    QtTimer(QObject* context, std::chrono::milliseconds delay, std::function<void()> fire)
        : m_timer(new QTimer(context)) {
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        // QTimer takes an int interval, so the delay is clamped to 0..INT_MAX ms. A negative delay
        // fires once the event loop next runs, never within start().
        m_timer->setInterval(static_cast<int>(
            std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, std::numeric_limits<int>::max())));
        // With `context` as the connection's receiver, fire runs on its thread and the connection
        // goes away with it.
        QObject::connect(m_timer, &QTimer::timeout, context, std::move(fire));
        m_timer->start();
    }
    ~QtTimer() override {
        if (!m_timer)
            return;
        m_timer->stop();
        // Possibly destroyed from this very timer's timeout, so the QTimer must outlive the current call.
        m_timer->deleteLater();
    }

private:
    QPointer<QTimer> m_timer;
};

class QtTimers : public OneShotTimers {
public:
    std::unique_ptr<Timer> start(QObject* context, std::chrono::milliseconds delay,
                                 std::function<void()> fire) override {
        return std::make_unique<QtTimer>(context, delay, std::move(fire));
    }
};

} // namespace

OneShotTimers& qtTimers() {
    static QtTimers timers;
    return timers;
}

} // namespace quorrel
