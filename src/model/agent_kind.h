// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <optional>

namespace quorrel {

// Which agent a record belongs to. The text form is what JSON and session keys carry.
enum class AgentKind { claudeCode, codex };

// Every value, in the enum's order (checked when built).
inline constexpr AgentKind allAgentKinds[] = {AgentKind::claudeCode, AgentKind::codex};

QString toText(AgentKind kind);
std::optional<AgentKind> agentKindFromText(QStringView text);

// The name a person reads: "Claude Code" or "Codex".
QString displayName(AgentKind kind);

} // namespace quorrel
