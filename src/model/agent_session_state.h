// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace quorrel {

// In the store no event sets ended: sessionEnded removes the session, and restore() refuses an
// ended one.
enum class AgentSessionState { idle, working, needsInput, ended, error };

// Every state, in declaration order.
inline constexpr AgentSessionState allAgentSessionStates[] = {
    AgentSessionState::idle, AgentSessionState::working, AgentSessionState::needsInput,
    AgentSessionState::ended, AgentSessionState::error};

QString toText(AgentSessionState state);

} // namespace quorrel
