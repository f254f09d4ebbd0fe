// SPDX-License-Identifier: MIT
#include "model/silence_deadlines.h"

namespace quorrel {

SilenceDeadlines::SilenceDeadlines(std::chrono::milliseconds silence, Expired expired, QObject* parent,
                                   MonotonicClock clock, OneShotTimers* timers)
    : QObject(parent), m_silence(silence), m_expired(std::move(expired)), m_clock(std::move(clock)),
      m_start(m_clock()), m_timers(timers ? timers : &qtTimers()) {}

qint64 SilenceDeadlines::elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock() - m_start).count();
}

void SilenceDeadlines::noteActivity(const QString& key) {
    // Deadlines are milliseconds since construction: with 30000 ms of silence and 1200 ms elapsed,
    // the deadline is 31200.
    const qint64 deadline = elapsed() + m_silence.count();
    const auto it = m_deadlines.find(key);
    if (it != m_deadlines.end()) {
        // Two calls within the same millisecond give the same deadline, so nothing changes and no
        // timer work is needed.
        if (*it == deadline)
            return;
        // The set is ordered by (deadline, key), so the old pair must go before the new one is
        // added, or the key would expire at its stale time too.
        m_order.erase({*it, key});
        *it = deadline;
    } else {
        m_deadlines.insert(key, deadline);
    }
    m_order.emplace(deadline, key);
    arm();
}

void SilenceDeadlines::remove(const QString& key) {
    const auto it = m_deadlines.find(key);
    if (it == m_deadlines.end())
        return;
    m_order.erase({*it, key});
    m_deadlines.erase(it);
    arm();
}

void SilenceDeadlines::arm() {
    if (m_order.empty()) {
        m_timer.reset();
        m_armedFor = -1;
        return;
    }
    // Activity only moves deadlines later; the timer is left alone while the earliest stays the same, and a
    // timer that fires early finds nothing due and re-arms.
    const qint64 earliest = m_order.begin()->first;
    // A timer set for a deadline no later than the earliest is kept: after a remove or later
    // activity it fires early, finds nothing due and re-arms.
    if (m_armedFor >= 0 && m_armedFor <= earliest && m_timer)
        return;
    m_armedFor = earliest;
    // A deadline already passed gets a zero delay and fires at once.
    m_timer = m_timers->start(this, std::chrono::milliseconds(std::max<qint64>(0, earliest - elapsed())),
                              [this] { fire(); });
}

void SilenceDeadlines::fire() {
    // Cleared first so that arm() below starts a fresh timer instead of trusting this spent one.
    m_armedFor = -1;
    m_timer.reset();
    const qint64 now = elapsed();
    QStringList due;
    // Due keys leave both containers in deadline order before any callback runs, so a callback
    // already sees them gone.
    while (!m_order.empty() && m_order.begin()->first <= now) {
        due.append(m_order.begin()->second);
        m_deadlines.remove(m_order.begin()->second);
        m_order.erase(m_order.begin());
    }
    // Re-armed before the callbacks, which may call noteActivity() or remove() and change the set;
    // they work from the copied keys.
    arm();
    for (const QString& key : std::as_const(due))
        m_expired(key);
}

} // namespace quorrel
