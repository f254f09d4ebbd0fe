#pragma once

#include <QString>
#include <optional>

namespace quorrel {

enum class AgentSessionState { idle, working, needsInput, ended, error };

inline constexpr AgentSessionState allAgentSessionStates[] = {
    AgentSessionState::idle, AgentSessionState::working, AgentSessionState::needsInput,
    AgentSessionState::ended, AgentSessionState::error};

QString toText(AgentSessionState state);
std::optional<AgentSessionState> agentSessionStateFromText(QStringView text);

} // namespace quorrel
