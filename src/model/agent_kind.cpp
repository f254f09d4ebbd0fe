// SPDX-License-Identifier: MIT
#include "model/agent_kind.h"

#include "base/enum_text.h"

#include <cstddef>
#include <iterator>

namespace quorrel {
namespace {

// Text used in JSON and in session keys. Renaming one means keys and JSON made before the rename
// no longer match.
constexpr EnumText<AgentKind> agentKindTexts[] = {
    {AgentKind::claudeCode, "claudeCode"},
    {AgentKind::codex, "codex"},
};
static_assert(hasRowForEveryValue(agentKindTexts));

// Names a person reads. No function here turns them back into a value.
constexpr EnumText<AgentKind> agentDisplayNames[] = {
    {AgentKind::claudeCode, "Claude Code"},
    {AgentKind::codex, "Codex"},
};
static_assert(hasRowForEveryValue(agentDisplayNames));

// Together with the check below, this keeps allAgentKinds complete and ordered, so
// allAgentKinds[i] is the value whose underlying number is i.
static_assert(std::size(allAgentKinds) == enumValueCount<AgentKind>(), "allAgentKinds lists every agent");
static_assert(
    [] {
        // Runs at compile time, comparing each entry with the enum value of its index.
        for (std::size_t i = 0; i < std::size(allAgentKinds); ++i) {
            if (allAgentKinds[i] != static_cast<AgentKind>(i))
                return false;
        }
        return true;
    }(),
    "allAgentKinds is in the enum's order");

} // namespace

QString toText(AgentKind kind) {
    return textOf(agentKindTexts, kind);
}

std::optional<AgentKind> agentKindFromText(QStringView text) {
    return valueOfText(agentKindTexts, text);
}

QString displayName(AgentKind kind) {
    return textOf(agentDisplayNames, kind);
}

} // namespace quorrel
