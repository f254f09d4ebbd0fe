// SPDX-License-Identifier: MIT
#include "claude/claude_pending_request_registry.h"

namespace quorrel {

namespace {

QByteArray encode(const nlohmann::json& value) {
    try {
        const std::string text = value.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception&) {
        return ClaudePermissionRequest::fallbackBytes();
    }
}

} // namespace

ClaudePendingRequestRegistry::ClaudePendingRequestRegistry(QObject* parent)
    : QObject(parent), m_table(this) {}

// The table answers whatever still waits as shut down, which gives the fallback.
ClaudePendingRequestRegistry::~ClaudePendingRequestRegistry() = default;

void ClaudePendingRequestRegistry::registerAndWait(ClaudePermissionRequest request,
                                                   std::chrono::milliseconds timeout, Reply reply) {
    const QString requestID = request.requestID;
    m_table.registerAndWait(requestID, std::move(request), timeout,
                            [reply = std::move(reply)](const ClaudePermissionRequest& answered,
                                                       const PendingRequestOutcome& outcome) {
                                // Every ending but an answer leaves the question to Claude Code's own
                                // terminal.
                                reply(outcome.answers ? encode(answered.response(*outcome.answers))
                                                      : ClaudePermissionRequest::fallbackBytes());
                            });
}

bool ClaudePendingRequestRegistry::resolve(const QString& requestID, const AnswerMap& answers) {
    return m_table.end(requestID, PendingRequestOutcome{PendingRequestEnding::answered, answers}).has_value();
}

void ClaudePendingRequestRegistry::cancel(const QString& requestID) {
    m_table.end(requestID, PendingRequestOutcome{PendingRequestEnding::cancelled, std::nullopt});
}

QList<ClaudePermissionRequest> ClaudePendingRequestRegistry::cancelSession(const QString& sessionID) {
    return m_table.endWhere(
        [&sessionID](const ClaudePermissionRequest& request) { return request.sessionID == sessionID; },
        PendingRequestEnding::cancelled);
}

ClaudePendingRequestRegistry::Snapshot ClaudePendingRequestRegistry::pendingRequests() const {
    return m_table.pendingRequests();
}

QUuid ClaudePendingRequestRegistry::subscribe(QObject* receiver, SnapshotCallback callback) {
    return m_table.subscribe(receiver, std::move(callback));
}

void ClaudePendingRequestRegistry::unsubscribe(const QUuid& subscriptionID) {
    m_table.unsubscribe(subscriptionID);
}

void ClaudePendingRequestRegistry::shutdown() {
    m_table.shutdown();
}

} // namespace quorrel
