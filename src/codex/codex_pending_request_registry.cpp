// SPDX-License-Identifier: MIT
#include "codex/codex_pending_request_registry.h"

#include <QLoggingCategory>

namespace quorrel {

namespace {

Q_LOGGING_CATEGORY(codexRequestLog, "quorrel.codex.requests")

bool fits(const CodexPendingRequest& request, const AnswerMap& answers) {
    return std::holds_alternative<QByteArray>(request.response(answers));
}

// Whether Codex stops asking once the request ends this way: our answer or another client's settles it, and
// so does the decline sent on the user's behalf, where the request has one.
bool codexStopsAsking(const CodexPendingRequest& request, PendingRequestEnding ending) {
    switch (ending) {
    case PendingRequestEnding::answered:
    case PendingRequestEnding::withdrawn:
        return true;
    case PendingRequestEnding::timedOut:
    case PendingRequestEnding::cancelled:
    case PendingRequestEnding::shutDown: {
        const std::optional<AnswerMap> decline = request.declineFallback();
        return decline && fits(request, *decline);
    }
    case PendingRequestEnding::replaced:
        return false; // the newer registration stands for the same question
    case PendingRequestEnding::refused:
        return false; // never stood on the session
    }
    return false;
}

} // namespace

CodexPendingRequestRegistry::CodexPendingRequestRegistry(std::chrono::milliseconds timeout,
                                                         AgentSessionStore* store,
                                                         PendingRequestLimits limits,
                                                         std::chrono::milliseconds refusalQuiet,
                                                         QObject* parent)
    : QObject(parent), m_timeout(timeout), m_limits(limits),
      m_refusals(codexRequestLog,
                 QStringLiteral("%1 more requests refused in the same burst: Codex asks in its terminal"),
                 refusalQuiet, this),
      m_questions(store, AgentKind::codex), m_table(this) {}

// The replies belong to the controller, which goes before the registry and leaves no server to answer.
CodexPendingRequestRegistry::~CodexPendingRequestRegistry() {
    m_table.abandon();
}

void CodexPendingRequestRegistry::registerAndWait(CodexPendingRequest request, Reply reply) {
    registerAndWait(std::move(request), m_timeout, std::move(reply));
}

void CodexPendingRequestRegistry::registerAndWait(CodexPendingRequest request,
                                                  std::chrono::milliseconds timeout, Reply reply) {
    const QString key = request.requestID();
    const qsizetype others = m_table.size() - (m_table.contains(key) ? 1 : 0);
    if (const std::optional<QString> refusal = m_limits.refusal(request.sessionQuestions().size(), others)) {
        // A runaway daemon can send thousands a second: a line each would flood standard error.
        m_refusals.warn(QStringLiteral("Request %1 of thread %2 refused (%3): Codex asks in its terminal")
                            .arg(key, request.threadID, *refusal));
        if (reply)
            reply(Outcome{Ending::refused, std::nullopt});
        return;
    }
    if (const CodexPendingRequest* waiting = m_table.find(key); waiting && !(*waiting == request)) {
        // Codex answers the newest request under an id, so a card still showing the other content could
        // allow what it never showed, and the new content must not take over a card the user is aiming at.
        qCWarning(codexRequestLog).noquote()
            << QStringLiteral("Request %1 of thread %2 refused (it repeats the id of a waiting request with "
                              "other content): Codex asks in its terminal")
                   .arg(key, request.threadID);
        m_table.end(key, Outcome{Ending::replaced, std::nullopt});
        if (reply)
            reply(Outcome{Ending::refused, std::nullopt});
        return;
    }
    m_questions.requestWaiting(request.threadID, request.sessionQuestions());
    m_table.registerAndWait(
        key, std::move(request), timeout,
        [this, reply = std::move(reply)](const CodexPendingRequest& ended, const Outcome& outcome) {
            if (reply)
                reply(outcome);
            if (codexStopsAsking(ended, outcome.ending))
                m_questions.requestSettled(ended.threadID, ended.sessionQuestions());
        });
}

bool CodexPendingRequestRegistry::resolve(const QString& requestID, const AnswerMap& answers) {
    const CodexPendingRequest* waiting = m_table.find(requestID);
    if (!waiting || !fits(*waiting, answers))
        return false;
    return m_table.end(requestID, Outcome{Ending::answered, answers}).has_value();
}

void CodexPendingRequestRegistry::cancel(const QString& requestID) {
    m_table.end(requestID, Outcome{Ending::cancelled, std::nullopt});
}

std::optional<CodexPendingRequest> CodexPendingRequestRegistry::withdraw(const QString& requestID) {
    return m_table.end(requestID, Outcome{Ending::withdrawn, std::nullopt});
}

void CodexPendingRequestRegistry::shutdown() {
    m_table.shutdown();
}

CodexPendingRequestRegistry::Snapshot CodexPendingRequestRegistry::pendingRequests() const {
    return m_table.pendingRequests();
}

QUuid CodexPendingRequestRegistry::subscribe(QObject* receiver, SnapshotCallback callback,
                                             SnapshotDelivery delivery) {
    return m_table.subscribe(receiver, std::move(callback), delivery);
}

void CodexPendingRequestRegistry::unsubscribe(const QUuid& subscriptionID) {
    m_table.unsubscribe(subscriptionID);
}

} // namespace quorrel
