// SPDX-License-Identifier: MIT
#pragma once

#include "base/clock.h"

#include <QObject>
#include <QTimer>
#include <chrono>

namespace quorrel {

// Long enough for a click or key press already on its way to arrive, short enough not to be in the way.
inline constexpr std::chrono::milliseconds defaultChoiceHold{500};

// How long a ChoiceHold holds, and the clock it reads.
struct ChoiceHoldTiming {
    std::chrono::milliseconds length = defaultChoiceHold;
    MonotonicClock now = monotonicNow;
};

// Keeps a card's choices from taking a click or a key for a short while after the card appeared, changed or
// moved: a click or a key press aimed at what was there a moment ago must not answer what took its place
// (a new card, or another card that slid under the pointer). The hold ends on the timer, checked against the
// clock; both the length and the clock are injected, so that tests move the clock instead of waiting.
class ChoiceHold : public QObject {
    Q_OBJECT
public:
    using Timing = ChoiceHoldTiming;
    static constexpr std::chrono::milliseconds defaultLength = defaultChoiceHold;

    explicit ChoiceHold(Timing timing = {}, QObject* parent = nullptr);

    // Holds from now for the whole length again (nothing when the length is zero).
    void restart();
    bool isHolding() const { return m_holding; }
    // Reads the clock again and ends the hold once its length has passed since the last restart. The timer
    // calls it; so may whoever moved an injected clock.
    void check();

Q_SIGNALS:
    void holdingChanged(bool holding);

private:
    Timing m_timing;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_until;
    bool m_holding = false;
};

} // namespace quorrel
