// SPDX-License-Identifier: MIT
#include "ui/choice_hold.h"

namespace quorrel {

ChoiceHold::ChoiceHold(Timing timing, QObject* parent) : QObject(parent), m_timing(std::move(timing)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ChoiceHold::check);
}

void ChoiceHold::restart() {
    // A zero or negative length never starts a hold, so holdingChanged is not emitted.
    if (m_timing.length <= std::chrono::milliseconds::zero())
        return;
    // Restarting during a hold pushes the deadline and the timer forward without emitting again.
    m_until = m_timing.now() + m_timing.length;
    m_timer.start(m_timing.length);
    if (!m_holding) {
        m_holding = true;
        Q_EMIT holdingChanged(true);
    }
}

void ChoiceHold::check() {
    if (!m_holding)
        return;
    // Rounds up, so 0.3 ms still left becomes 1 ms and the timer is re-armed instead of the hold
    // ending early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_until - m_timing.now());
    if (left > std::chrono::milliseconds::zero()) {
        m_timer.start(left);
        return;
    }
    m_timer.stop();
    m_holding = false;
    Q_EMIT holdingChanged(false);
}

} // namespace quorrel
