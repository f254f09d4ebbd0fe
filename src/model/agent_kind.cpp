// SPDX-License-Identifier: MIT
#include "model/agent_kind.h"

#include "base/enum_text.h"

namespace quorrel {
namespace {

constexpr EnumText<AgentKind> agentKindTexts[] = {
    {AgentKind::claudeCode, "claudeCode"},
    {AgentKind::codex, "codex"},
};

constexpr EnumText<AgentKind> agentDisplayNames[] = {
    {AgentKind::claudeCode, "Claude Code"},
    {AgentKind::codex, "Codex"},
};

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
