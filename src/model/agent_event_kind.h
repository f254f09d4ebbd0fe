// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <optional>

namespace quorrel {

// A new kind needs a row in the text table, or the build fails, and an entry in allAgentEventKinds
// below.
enum class AgentEventKind {
    sessionStarted,
    workStarted,
    workProgressed,
    inputRequested,
    workStopped,
    sessionEnded,
    failed
};

// Every kind, in declaration order, for code that walks all of them.
inline constexpr AgentEventKind allAgentEventKinds[] = {
    AgentEventKind::sessionStarted, AgentEventKind::workStarted, AgentEventKind::workProgressed,
    AgentEventKind::inputRequested, AgentEventKind::workStopped, AgentEventKind::sessionEnded,
    AgentEventKind::failed};

// The JSON text, e.g. "inputRequested".
QString toText(AgentEventKind kind);
std::optional<AgentEventKind> agentEventKindFromText(QStringView text);

} // namespace quorrel
