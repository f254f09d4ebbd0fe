// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_kind.h"
#include "model/agent_question.h"
#include "model/agent_session_state.h"
#include "model/origin.h"
#include "model/terminal_handles.h"

#include <QDateTime>
#include <QList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace quorrel {

// What Quorrel knows about one agent session. Only the session store creates and changes these.
struct AgentSession {
    QString id; // the session key, see sessionKey()
    AgentKind agent = AgentKind::claudeCode;
    Origin origin; // where the agent runs
    AgentSessionState state = AgentSessionState::idle;
    QString cwd;
    QString title;
    std::optional<qint32> pid;
    TerminalHandles terminal;       // from the newest hook post that named any
    QList<AgentQuestion> questions; // oldest first, ids distinct
    QDateTime updatedAt;
    // Set while a working session has shown no sign of life for a long time: the time of its last sign. A
    // turn cancelled before the model's first byte leaves no trace, so such a session may well be idle.
    QDateTime quietSince;
    // Set while the connection that reported this session is gone (the agent's server went away): the time
    // it went. The session may come back when the connection does; any event clears it.
    QDateTime disconnectedSince;
    // Set while the session is known only from before Quorrel restarted (its agent still runs, and this is
    // the state it was last in): the time of the restart. Any event of the session clears it.
    QDateTime restoredAt;

    nlohmann::json toJson() const;

    friend bool operator==(const AgentSession&, const AgentSession&) = default;
};

// "claudeCode:<id>" or "codex:<id>" on this machine, "claudeCode@<host>:<id>" (the host percent-encoded) for
// a remote host: sessions of different agents or hosts never collide.
QString sessionKey(AgentKind agent, const QString& sessionID, const Origin& origin = Origin::thisMachine());

// " on <host>" for a remote host, nothing for this machine: for text a person reads after a session or
// request.
QString originSuffix(const Origin& origin);

// The state as people read it: "working (no activity for 12 min)" for a quiet session at `now`,
// "idle (disconnected)" for a disconnected one, "working (not heard from since Quorrel restarted)" for a
// restored one.
QString stateText(const AgentSession& session, const QDateTime& now);

} // namespace quorrel
