// SPDX-License-Identifier: MIT
#pragma once

#include "claude/claude_permission_request.h"
#include "model/answer_map.h"
#include "model/pending_request_limits.h"
#include "model/pending_request_table.h"
#include "model/session_question_sync.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUuid>
#include <chrono>
#include <functional>

namespace quorrel {

// Where Claude Code permission requests wait for the user. The router registers a request together with the
// function that writes the HTTP response; the answering side sees the pending requests through a subscription
// and resolves or cancels them. Every registered request gets exactly one reply: its answer, or the fallback
// (Claude Code then asks in its own terminal) when it is cancelled, times out, is replaced by a request with
// the same id, its session moves on, or the registry shuts down. A waiting request's questions stand on its
// session in `store` until the request is answered here or its session moves on; every other ending leaves
// the question to Claude Code's terminal, which then still asks it. Lives on the services thread; every
// method must be called there, and replies run there.
class ClaudePendingRequestRegistry : public QObject {
    Q_OBJECT
public:
    using Reply = std::function<void(const QByteArray& body)>;
    using Snapshot = QList<ClaudePermissionRequest>;
    using SnapshotCallback = std::function<void(const Snapshot&)>;

    explicit ClaudePendingRequestRegistry(AgentSessionStore* store = nullptr,
                                          PendingRequestLimits limits = {}, QObject* parent = nullptr);
    // Requests still waiting get the fallback, so no hook is left hanging.
    ~ClaudePendingRequestRegistry() override;

    // A request over the limits gets the fallback at once (and a log line): Claude Code asks in its terminal.
    void registerAndWait(ClaudePermissionRequest request, std::chrono::milliseconds timeout, Reply reply);

    // False when no request with that id is pending.
    bool resolve(const QString& requestID, const AnswerMap& answers);
    void cancel(const QString& requestID);

    // Withdraws every request of a session that has moved past its question (answered in Claude Code's own
    // terminal, ended, ...): each gets the fallback and its questions leave the session. Returns them in the
    // order they arrived.
    QList<ClaudePermissionRequest> cancelSession(const QString& sessionID);
    // Withdraws every waiting request that `matches`, as cancelSession() does.
    QList<ClaudePermissionRequest>
    withdrawWhere(const std::function<bool(const ClaudePermissionRequest&)>& matches);
    // Withdraws one request whose hook has gone away: Claude Code stops its hook when the user answers the
    // prompt in the terminal first, so the question has been dealt with there.
    void withdraw(const QString& requestID);

    Snapshot pendingRequests() const; // in the order they arrived

    // `callback` runs on `receiver`'s thread: first with the current list, then after changes as `delivery`
    // says.
    QUuid subscribe(QObject* receiver, SnapshotCallback callback, SnapshotDelivery delivery);
    void unsubscribe(const QUuid& subscriptionID);

    void shutdown();

    qsizetype subscriberCount() const { return m_table.subscriberCount(); }

private:
    PendingRequestLimits m_limits;
    SessionQuestionSync m_questions;
    PendingRequestTable<ClaudePermissionRequest> m_table;
};

} // namespace quorrel
