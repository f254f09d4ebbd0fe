// SPDX-License-Identifier: MIT
#include "model/agent_session_state.h"

#include "base/enum_text.h"

namespace quorrel {
namespace {

// Text shown by stateText() and written into session JSON. The header declares no way back from
// text.
constexpr EnumText<AgentSessionState> agentSessionStateTexts[] = {
    {AgentSessionState::idle, "idle"},
    {AgentSessionState::working, "working"},
    {AgentSessionState::needsInput, "needsInput"},
    {AgentSessionState::ended, "ended"},
    {AgentSessionState::error, "error"},
};
// Fails the build when any state lacks a row.
static_assert(hasRowForEveryValue(agentSessionStateTexts));

} // namespace

QString toText(AgentSessionState state) {
    return textOf(agentSessionStateTexts, state);
}

} // namespace quorrel
