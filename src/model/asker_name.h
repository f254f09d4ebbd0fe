// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_kind.h"
#include "model/agent_session.h"
#include "model/origin.h"
#include "model/pending_agent_request.h"

#include <QList>
#include <QString>

namespace quorrel {

// Who asks, as the user tells sessions apart: the agent, the project (the last part of the session's
// folder), the host of a remote session and the session's own title where it has one. Two sessions in two
// projects asking the same command read differently on every card, session row and notification.
struct AskerName {
    AgentKind agent = AgentKind::claudeCode;
    QString project; // empty: the folder is not known
    Origin origin;
    QString title; // empty: the session has none

    static AskerName of(const AgentSession& session);
    // A request, named after its session when `session` is given (the session it asks for).
    static AskerName of(const PendingAgentRequest& request, const AgentSession* session);

    // "webapp on devbox", "webapp", "on devbox", or empty.
    QString place() const;
    // What a notification body says after its agent: "webapp on devbox · Fix the login", or empty.
    QString context() const;
    // The whole name: "Claude Code · webapp on devbox · Fix the login", "Codex on devbox", "Claude Code".
    QString line() const;

    friend bool operator==(const AskerName&, const AskerName&) = default;
};

// The last part of a folder: "webapp" for "/home/ada/webapp/"; "/" for the root; empty for an empty one.
QString projectName(const QString& cwd);

// The session a request of `agent` asks for, among `sessions`, or null.
const AgentSession* findSession(const QList<AgentSession>& sessions, AgentKind agent,
                                const QString& sessionID, const Origin& origin);

} // namespace quorrel
