// SPDX-License-Identifier: MIT
#include "claude/claude_pending_request_registry.h"

namespace quorrel {

// The category that ClaudeRequestRules::log points to, used for the registry's burst warnings.
Q_LOGGING_CATEGORY(claudeRequestLog, "quorrel.claude.requests")

namespace {

// dump can throw, for example on strings that are not valid UTF-8. The hook then gets the fallback
// "{}" rather than no body, and Claude Code asks the question in its terminal instead.
QByteArray encode(const nlohmann::json& value) {
    try {
        const std::string text = value.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception&) {
        return ClaudePermissionRequest::fallbackBytes();
    }
}

} // namespace

QString ClaudeRequestRules::describe(const Request& request) {
    return QStringLiteral("Permission request %1 of session %2").arg(request.requestID, request.sessionID);
}

// Only an answer given here, or a withdrawal after Claude Code moved on, removes the request's
// questions from its session. After any other ending, the terminal still asks them.
bool ClaudeRequestRules::stopsAsking(const Request&, PendingRequestEnding ending) {
    switch (ending) {
    case PendingRequestEnding::answered:
    case PendingRequestEnding::withdrawn:
        return true;
    case PendingRequestEnding::timedOut:
    case PendingRequestEnding::cancelled:
    case PendingRequestEnding::replaced:
    case PendingRequestEnding::shutDown:
    case PendingRequestEnding::refused:
        return false;
    }
    return false;
}

// The reply function may be empty, in which case nothing is sent. With answers, the body is the
// encoded response; without answers, the body is the fallback.
void ClaudeRequestRules::answer(const Reply& reply, const Request& request,
                                const PendingRequestOutcome& outcome) {
    if (reply)
        reply(outcome.answers ? encode(request.response(*outcome.answers))
                              : ClaudePermissionRequest::fallbackBytes());
}

ClaudePendingRequestRegistry::ClaudePendingRequestRegistry(AgentSessionStore* store,
                                                           PendingRequestLimits limits, OneShotTimers* timers,
                                                           QObject* parent)
    : PendingRequestRegistry(store, limits, defaultRefusalQuiet, timers, parent) {}

// Selects the requests to withdraw by exact session id. withdrawWhere does the fallback replies
// and the question removal.
QList<ClaudePermissionRequest> ClaudePendingRequestRegistry::cancelSession(const QString& sessionID) {
    return withdrawWhere(
        [&sessionID](const ClaudePermissionRequest& request) { return request.sessionID == sessionID; });
}

} // namespace quorrel
