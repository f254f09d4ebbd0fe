// SPDX-License-Identifier: MIT
#include "mascot/mascot_status.h"

#include "look/theme.h"
#include "model/aggregate_state.h"

namespace quorrel {

// Idle and ended read the same. With no sessions at all, the pill reads "Waiting for agent"
// instead of "Idle". sessionCount takes part in operator==, so a change in count alone makes two
// statuses differ.
MascotStatus MascotStatus::of(const QList<AgentSession>& sessions) {
    MascotStatus status;
    status.sessionCount = sessions.size();
    switch (aggregateState(sessions)) {
    case AgentSessionState::working:
        status.text = QStringLiteral("Working");
        status.dot = Dot::purple;
        break;
    case AgentSessionState::needsInput:
        status.text = QStringLiteral("Needs input");
        status.dot = Dot::orange;
        break;
    case AgentSessionState::error:
        status.text = QStringLiteral("Agent error");
        status.dot = Dot::red;
        break;
    case AgentSessionState::idle:
    case AgentSessionState::ended:
        status.text = sessions.isEmpty() ? QStringLiteral("Waiting for agent") : QStringLiteral("Idle");
        status.dot = Dot::secondary;
        break;
    }
    return status;
}

// secondary leaves the switch and takes the secondary text colour below, as does any value outside
// the enum.
QColor MascotStatus::colour(Dot dot) {
    switch (dot) {
    case Dot::purple:
        return Theme::purple();
    case Dot::orange:
        return Theme::orange();
    case Dot::red:
        return Theme::red();
    case Dot::secondary:
        break;
    }
    return Theme::secondaryText();
}

} // namespace quorrel
