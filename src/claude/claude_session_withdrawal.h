// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_event_kind.h"

#include <QString>

namespace quorrel {

class AgentSessionStore;
class ClaudePendingRequestRegistry;

// Moves a Claude Code session on when no hook says so: interrupted (`kind` workStopped: idle) or its agent
// gone (sessionEnded: the session leaves). Either way its cards are withdrawn first (each waiting hook gets
// the fallback, and the registry takes their questions off the session), as when a hook shows the session
// moved on.
void withdrawClaudeSession(AgentSessionStore& store, ClaudePendingRequestRegistry& registry,
                           const QString& sessionID, AgentEventKind kind);

} // namespace quorrel
