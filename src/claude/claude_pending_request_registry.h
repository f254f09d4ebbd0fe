// SPDX-License-Identifier: MIT
#pragma once

#include "claude/claude_permission_request.h"
#include "model/pending_request_registry.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <chrono>
#include <functional>

namespace quorrel {

Q_DECLARE_LOGGING_CATEGORY(claudeRequestLog)

// What sets Claude Code's waiting permission requests apart: the reply is the HTTP response body for the
// hook, its answer or the fallback (Claude Code then asks in its own terminal) on every other ending; a
// request's questions leave its session once answered here or once the session has moved past them, while
// every other ending leaves them to Claude Code's terminal, which then still asks them.
struct ClaudeRequestRules {
    using Request = ClaudePermissionRequest;
    using Reply = std::function<void(const QByteArray& body)>;
    static constexpr AgentKind agent = AgentKind::claudeCode;
    static constexpr BurstWarning::Category log = &claudeRequestLog;

    static QString key(const Request& request) { return request.requestID; }
    static QString describe(const Request& request);
    static QString sessionID(const Request& request) { return request.sessionID; }
    static QList<AgentQuestion> sessionQuestions(const Request& request) { return request.questions; }
    static std::optional<qint32> pid(const Request& request) { return request.agentPid; }
    static PendingAgentRequest shown(const Request& request) { return request.shown(); }
    static bool conflicts(const Request&, const Request&) { return false; } // the newer one replaces
    static bool accepts(const Request&, const AnswerMap&) { return true; }
    static bool stopsAsking(const Request& request, PendingRequestEnding ending);
    static void answer(const Reply& reply, const Request& request, const PendingRequestOutcome& outcome);
};

// Where Claude Code permission requests wait for the user. The router registers a request together with the
// function that writes the HTTP response; the answering side sees the pending requests through a subscription
// and resolves or cancels them. Requests still waiting when it is destroyed get the fallback, so no hook is
// left hanging.
class ClaudePendingRequestRegistry : public PendingRequestRegistry<ClaudeRequestRules> {
public:
    explicit ClaudePendingRequestRegistry(AgentSessionStore* store = nullptr,
                                          PendingRequestLimits limits = {}, OneShotTimers* timers = nullptr,
                                          QObject* parent = nullptr);

    // Withdraws every request of a session that has moved past its question (answered in Claude Code's own
    // terminal, ended, ...): each gets the fallback and its questions leave the session. Returns them in the
    // order they arrived.
    QList<ClaudePermissionRequest> cancelSession(const QString& sessionID);
};

} // namespace quorrel
