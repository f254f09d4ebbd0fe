// SPDX-License-Identifier: MIT
#pragma once

#include "base/burst_warning.h"
#include "base/hook_timeouts.h"
#include "codex/codex_pending_request.h"
#include "model/answer_map.h"
#include "model/pending_request_limits.h"
#include "model/pending_request_table.h"
#include "model/session_question_sync.h"

#include <QList>
#include <QObject>
#include <QUuid>
#include <chrono>
#include <functional>
#include <optional>

namespace quorrel {

// The Codex server requests waiting for the user, at most one per requestID. Lives on the services thread and
// every method must be called there. Each registration's reply runs exactly once, on the services thread,
// when the first of these happens: the user answers (resolve), the timeout passes, the request is cancelled,
// replaced by a registration of the same request again (same requestID, same content), withdrawn because
// another client answered it, or the registry shuts down. A registration that repeats a waiting requestID
// with other content is refused and ends the waiting one too: an answer under that id could no longer be
// known to answer what the user saw. After every change the waiting requests, in the order they arrived, go
// to every subscriber. A waiting request's questions (its sessionQuestions()) stand on its thread's session
// in `store` until Codex no longer asks: answered here or by another client, or declined on the user's behalf
// (timed out, cancelled, shut down) where the request has a decline answer; one without stays asked in
// Codex's own terminal.
class CodexPendingRequestRegistry : public QObject {
    Q_OBJECT
public:
    using Snapshot = QList<CodexPendingRequest>;
    using SnapshotCallback = std::function<void(const Snapshot&)>;

    // How a registration ended: answered by resolve(), timedOut, cancelled by cancel(), replaced by a new
    // registration under its requestID, shutDown by shutdown(), or withdrawn (answered by another client:
    // send no response at all, not even the decline fallback).
    using Ending = PendingRequestEnding;
    using Outcome =
        PendingRequestOutcome; // `answers` only for `answered`; expectsResponse() but for withdrawn

    using Reply = std::function<void(const Outcome& outcome)>;

    static constexpr std::chrono::milliseconds defaultTimeout{hook_timeouts::permissionHold};

    // How long refusals must stop before a burst of them counts as over (its first one is logged at once,
    // the number of the others when it is over).
    static constexpr std::chrono::milliseconds defaultRefusalQuiet{std::chrono::seconds(5)};

    explicit CodexPendingRequestRegistry(std::chrono::milliseconds timeout = defaultTimeout,
                                         AgentSessionStore* store = nullptr, PendingRequestLimits limits = {},
                                         std::chrono::milliseconds refusalQuiet = defaultRefusalQuiet,
                                         QObject* parent = nullptr);
    ~CodexPendingRequestRegistry() override; // replies of still-waiting requests are dropped, not called

    std::chrono::milliseconds timeout() const { return m_timeout; }

    // Registers the request and calls `reply` once it ends. The same request already waiting under its
    // requestID ends first, as `replaced`; one with other content under that requestID ends as `replaced`
    // and this one at once as `refused`. The timeout is the constructor's unless given here. A request over
    // the limits ends at once as `refused` (logged once per burst of refusals): no card, Codex's own terminal
    // asks.
    void registerAndWait(CodexPendingRequest request, Reply reply);
    void registerAndWait(CodexPendingRequest request, std::chrono::milliseconds timeout, Reply reply);

    // True when the request was waiting and now ends as `answered` with these answers; false otherwise
    // (nothing is published then), also for answers that make no valid response to it: it keeps waiting.
    bool resolve(const QString& requestID, const AnswerMap& answers);

    // Ends a waiting request as `cancelled`; a requestID that is not waiting is ignored.
    void cancel(const QString& requestID);

    // Ends a waiting request as `withdrawn`: it was answered elsewhere, so no response must be sent. Returns
    // the request when it was waiting.
    std::optional<CodexPendingRequest> withdraw(const QString& requestID);

    // Ends every waiting request as `shutDown` and publishes the (empty) list once, whether or not anything
    // was waiting. New registrations are accepted afterwards.
    void shutdown();

    bool contains(const QString& requestID) const { return m_table.contains(requestID); }
    Snapshot pendingRequests() const; // in the order they arrived

    // `callback` runs on `receiver`'s thread: first with the current list, then after publications as
    // `delivery` says. Ends when `receiver` is destroyed or on unsubscribe().
    QUuid subscribe(QObject* receiver, SnapshotCallback callback, SnapshotDelivery delivery);
    void unsubscribe(const QUuid& subscriptionID);
    qsizetype subscriberCount() const { return m_table.subscriberCount(); }

private:
    std::chrono::milliseconds m_timeout;
    PendingRequestLimits m_limits;
    BurstWarning m_refusals;
    SessionQuestionSync m_questions;
    PendingRequestTable<CodexPendingRequest> m_table;
};

// toText(CodexPendingRequestRegistry::Ending) is toText(PendingRequestEnding).

} // namespace quorrel
