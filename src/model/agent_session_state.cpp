#include "model/agent_session_state.h"

namespace quorrel {

QString toText(AgentSessionState state) {
    switch (state) {
    case AgentSessionState::idle:
        return QStringLiteral("idle");
    case AgentSessionState::working:
        return QStringLiteral("working");
    case AgentSessionState::needsInput:
        return QStringLiteral("needsInput");
    case AgentSessionState::ended:
        return QStringLiteral("ended");
    case AgentSessionState::error:
        return QStringLiteral("error");
    }
    return {};
}

std::optional<AgentSessionState> agentSessionStateFromText(QStringView text) {
    for (AgentSessionState state : allAgentSessionStates) {
        if (text == toText(state))
            return state;
    }
    return std::nullopt;
}

} // namespace quorrel
