// SPDX-License-Identifier: MIT
#include "claude/claude_session_withdrawal.h"

#include "claude/claude_pending_request_registry.h"
#include "model/agent_session_store.h"

namespace quorrel {

void withdrawClaudeSession(AgentSessionStore& store, ClaudePendingRequestRegistry& registry,
                           const QString& sessionID, AgentEventKind kind) {
    registry.cancelSession(sessionID);
    // Stamped by the store's clock, like the question changes just made: an event older than the session's
    // last change would be dropped.
    store.apply(AgentEvent::make(AgentKind::claudeCode, sessionID, kind, [&store] { return store.now(); }));
}

} // namespace quorrel
