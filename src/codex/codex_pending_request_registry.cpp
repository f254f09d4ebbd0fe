// SPDX-License-Identifier: MIT
#include "codex/codex_pending_request_registry.h"

namespace quorrel {

CodexPendingRequestRegistry::CodexPendingRequestRegistry(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_timeout(timeout), m_table(this) {}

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
    m_table.registerAndWait(key, std::move(request), timeout,
                            [reply = std::move(reply)](const CodexPendingRequest&, const Outcome& outcome) {
                                if (reply)
                                    reply(outcome);
                            });
}

bool CodexPendingRequestRegistry::resolve(const QString& requestID, const AnswerMap& answers) {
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

QUuid CodexPendingRequestRegistry::subscribe(QObject* receiver, SnapshotCallback callback) {
    return m_table.subscribe(receiver, std::move(callback));
}

void CodexPendingRequestRegistry::unsubscribe(const QUuid& subscriptionID) {
    m_table.unsubscribe(subscriptionID);
}

} // namespace quorrel
