// SPDX-License-Identifier: MIT
#pragma once

#include "base/clock.h"
#include "base/one_shot_timers.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <utility>

namespace quorrel {

// Says when a session has been silent for a given time. One single-shot timer is armed for the earliest
// deadline of all sessions, so a thousand silent sessions cost one timer and no wake-up before something is
// due. Activity moves a session's deadline on; a session whose deadline passed is reported once and
// forgotten until its next activity. Time is monotonic, read from `clock`, and the timer comes from `timers`
// (Qt's own unless given). Lives on one thread; the callback runs there.
class SilenceDeadlines : public QObject {
    Q_OBJECT
public:
    using Expired = std::function<void(const QString& key)>;

    SilenceDeadlines(std::chrono::milliseconds silence, Expired expired, QObject* parent = nullptr,
                     MonotonicClock clock = monotonicNow, OneShotTimers* timers = nullptr);

    void noteActivity(const QString& key);
    void remove(const QString& key);

    bool contains(const QString& key) const { return m_deadlines.contains(key); }
    qsizetype size() const { return m_deadlines.size(); }
    std::chrono::milliseconds silence() const { return m_silence; }

private:
    void arm();
    void fire();
    qint64 elapsed() const; // milliseconds since construction

    std::chrono::milliseconds m_silence;
    Expired m_expired;
    MonotonicClock m_clock;
    std::chrono::steady_clock::time_point m_start;
    OneShotTimers* m_timers;
    std::unique_ptr<OneShotTimers::Timer> m_timer; // while armed
    qint64 m_armedFor = -1;                        // the deadline the timer is set for, -1 when stopped
    QHash<QString, qint64> m_deadlines;
    std::set<std::pair<qint64, QString>> m_order;
};

} // namespace quorrel
