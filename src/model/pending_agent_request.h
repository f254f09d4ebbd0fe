// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_kind.h"
#include "model/agent_question.h"
#include "model/origin.h"

#include <QList>

namespace quorrel {

// A request waiting for the user, in a form that does not depend on the agent.
struct PendingAgentRequest {
    QString id; // the registry's request id within its agent
    AgentKind agent = AgentKind::claudeCode;
    QString title;                  // "Claude Code" or "Codex"
    QList<AgentQuestion> questions; // an approval's carries what it would allow (ApprovalDetail)
    Origin origin;
    QString sessionID; // the agent's own id of the session that asks

    friend bool operator==(const PendingAgentRequest&, const PendingAgentRequest&) = default;
};

} // namespace quorrel
