// SPDX-License-Identifier: MIT
#include "model/aggregate_state.h"

#include <algorithm>

namespace quorrel {

AgentSessionState aggregateState(const QList<AgentSession>& sessions) {
    const auto any = [&](AgentSessionState state) {
        return std::any_of(sessions.begin(), sessions.end(), [state](const AgentSession& session) {
            // A quiet session may be idle already, and a disconnected one cannot be followed: neither
            // counts for what the mascot shows.
            return session.state == state && !session.quietSince.isValid() &&
                   !session.disconnectedSince.isValid();
        });
    };
    for (AgentSessionState state :
         {AgentSessionState::needsInput, AgentSessionState::error, AgentSessionState::working}) {
        if (any(state))
            return state;
    }
    return AgentSessionState::idle;
}

} // namespace quorrel
