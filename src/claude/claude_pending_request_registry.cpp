// SPDX-License-Identifier: MIT
#include "claude/claude_pending_request_registry.h"

#include <QLoggingCategory>

namespace quorrel {

namespace {

Q_LOGGING_CATEGORY(claudeRequestLog, "quorrel.claude.requests")

QByteArray encode(const nlohmann::json& value) {
    try {
        const std::string text = value.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception&) {
        return ClaudePermissionRequest::fallbackBytes();
    }
}

} // namespace

ClaudePendingRequestRegistry::ClaudePendingRequestRegistry(AgentSessionStore* store,
                                                           PendingRequestLimits limits, QObject* parent)
    : QObject(parent), m_limits(limits), m_questions(store, AgentKind::claudeCode), m_table(this) {}

// The table answers whatever still waits as shut down, which gives the fallback.
ClaudePendingRequestRegistry::~ClaudePendingRequestRegistry() = default;

void ClaudePendingRequestRegistry::registerAndWait(ClaudePermissionRequest request,
                                                   std::chrono::milliseconds timeout, Reply reply) {
    const QString requestID = request.requestID;
    const qsizetype others = m_table.size() - (m_table.contains(requestID) ? 1 : 0);
    if (const std::optional<QString> refusal = m_limits.refusal(request.questions.size(), others)) {
        qCWarning(claudeRequestLog).noquote()
            << QStringLiteral("Permission request %1 of session %2 refused (%3): Claude Code asks in its "
                              "terminal")
                   .arg(requestID, request.sessionID, *refusal);
        reply(ClaudePermissionRequest::fallbackBytes());
        return;
    }
    m_questions.requestWaiting(request.sessionID, request.questions, request.agentPid);
    m_table.registerAndWait(requestID, std::move(request), timeout,
                            [this, reply = std::move(reply)](const ClaudePermissionRequest& ended,
                                                             const PendingRequestOutcome& outcome) {
                                // Every ending but an answer leaves the question to Claude Code's own
                                // terminal.
                                reply(outcome.answers ? encode(ended.response(*outcome.answers))
                                                      : ClaudePermissionRequest::fallbackBytes());
                                if (outcome.ending == PendingRequestEnding::answered ||
                                    outcome.ending == PendingRequestEnding::withdrawn)
                                    m_questions.requestSettled(ended.sessionID, ended.questions);
                            });
}

bool ClaudePendingRequestRegistry::resolve(const QString& requestID, const AnswerMap& answers) {
    return m_table.end(requestID, PendingRequestOutcome{PendingRequestEnding::answered, answers}).has_value();
}

void ClaudePendingRequestRegistry::cancel(const QString& requestID) {
    m_table.end(requestID, PendingRequestOutcome{PendingRequestEnding::cancelled, std::nullopt});
}

QList<ClaudePermissionRequest> ClaudePendingRequestRegistry::cancelSession(const QString& sessionID) {
    return withdrawWhere(
        [&sessionID](const ClaudePermissionRequest& request) { return request.sessionID == sessionID; });
}

QList<ClaudePermissionRequest> ClaudePendingRequestRegistry::withdrawWhere(
    const std::function<bool(const ClaudePermissionRequest&)>& matches) {
    return m_table.endWhere(matches, PendingRequestEnding::withdrawn);
}

void ClaudePendingRequestRegistry::withdraw(const QString& requestID) {
    m_table.end(requestID, PendingRequestOutcome{PendingRequestEnding::withdrawn, std::nullopt});
}

ClaudePendingRequestRegistry::Snapshot ClaudePendingRequestRegistry::pendingRequests() const {
    return m_table.pendingRequests();
}

QUuid ClaudePendingRequestRegistry::subscribe(QObject* receiver, SnapshotCallback callback,
                                              SnapshotDelivery delivery) {
    return m_table.subscribe(receiver, std::move(callback), delivery);
}

void ClaudePendingRequestRegistry::unsubscribe(const QUuid& subscriptionID) {
    m_table.unsubscribe(subscriptionID);
}

void ClaudePendingRequestRegistry::shutdown() {
    m_table.shutdown();
}

} // namespace quorrel
