// SPDX-License-Identifier: MIT
#include "remote/timer_source.h"

#include <QTimer>

namespace quorrel {

EventLoopTimerSource::EventLoopTimerSource(QObject* parent) : QObject(parent) {}

TimerSource::Id EventLoopTimerSource::start(std::chrono::milliseconds delay, std::function<void()> fire) {
    const Id id = m_next++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // The timer leaves the map before fire runs, so cancelling this id from inside fire finds
    // nothing. deleteLater is used because the timer is still emitting.
    connect(timer, &QTimer::timeout, this, [this, id, fire = std::move(fire)] {
        if (QTimer* done = m_timers.take(id))
            done->deleteLater();
        fire();
    });
    m_timers.insert(id, timer);
    timer->start(delay);
    return id;
}

// An id that is unknown or has already fired is ignored.
void EventLoopTimerSource::cancel(Id id) {
    if (QTimer* timer = m_timers.take(id)) {
        timer->stop();
        timer->deleteLater();
    }
}

} // namespace quorrel
