// SPDX-License-Identifier: MIT
#include "claude/claude_session_withdrawal.h"

#include "claude/claude_pending_request_registry.h"
#include "model/agent_session_store.h"

namespace quorrel {

void withdrawClaudeSession(AgentSessionStore& store, ClaudePendingRequestRegistry& registry,
                           const QString& sessionID, AgentEventKind kind, const Clock& clock) {
    for (const ClaudePermissionRequest& withdrawn : registry.cancelSession(sessionID)) {
        for (const AgentQuestion& question : withdrawn.questions)
            store.answer(question.id, AgentKind::claudeCode, sessionID);
    }
    store.apply(AgentEvent::make(AgentKind::claudeCode, sessionID, kind, clock));
}

} // namespace quorrel
