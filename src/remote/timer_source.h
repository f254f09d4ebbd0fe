// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QObject>
#include <chrono>
#include <functional>

class QTimer;

namespace quorrel {

// One-shot timers for timeouts and backoff, injectable so that a test moves time on instead of waiting for
// it. `fire` runs once on the thread that started the timer, unless cancel() came first.
class TimerSource {
public:
    using Id = quint64;
    virtual ~TimerSource() = default;
    virtual Id start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void cancel(Id id) = 0;
};

// The real timers, from the event loop.
class EventLoopTimerSource : public QObject, public TimerSource {
    Q_OBJECT
public:
    explicit EventLoopTimerSource(QObject* parent = nullptr);
    Id start(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void cancel(Id id) override;

private:
    QHash<Id, QTimer*> m_timers;
    Id m_next = 1;
};

} // namespace quorrel
