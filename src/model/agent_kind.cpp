#include "model/agent_kind.h"

namespace quorrel {

QString toText(AgentKind kind) {
    switch (kind) {
    case AgentKind::claudeCode:
        return QStringLiteral("claudeCode");
    case AgentKind::codex:
        return QStringLiteral("codex");
    }
    return {};
}

std::optional<AgentKind> agentKindFromText(QStringView text) {
    for (AgentKind kind : allAgentKinds) {
        if (text == toText(kind))
            return kind;
    }
    return std::nullopt;
}

QString displayName(AgentKind kind) {
    return kind == AgentKind::claudeCode ? QStringLiteral("Claude Code") : QStringLiteral("Codex");
}

} // namespace quorrel
