#include "model/agent_event_kind.h"

namespace quorrel {

QString toText(AgentEventKind kind) {
    switch (kind) {
    case AgentEventKind::sessionStarted:
        return QStringLiteral("sessionStarted");
    case AgentEventKind::workStarted:
        return QStringLiteral("workStarted");
    case AgentEventKind::workProgressed:
        return QStringLiteral("workProgressed");
    case AgentEventKind::inputRequested:
        return QStringLiteral("inputRequested");
    case AgentEventKind::workStopped:
        return QStringLiteral("workStopped");
    case AgentEventKind::sessionEnded:
        return QStringLiteral("sessionEnded");
    case AgentEventKind::failed:
        return QStringLiteral("failed");
    }
    return {};
}

std::optional<AgentEventKind> agentEventKindFromText(QStringView text) {
    for (AgentEventKind kind : allAgentEventKinds) {
        if (text == toText(kind))
            return kind;
    }
    return std::nullopt;
}

} // namespace quorrel
