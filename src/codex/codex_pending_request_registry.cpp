// SPDX-License-Identifier: MIT
#include "codex/codex_pending_request_registry.h"

namespace quorrel {

// Backs the codexRequestLog category that CodexRequestRules::log points at, so the registry's
// burst warnings for Codex land under "quorrel.codex.requests".
Q_LOGGING_CATEGORY(codexRequestLog, "quorrel.codex.requests")

QString CodexRequestRules::describe(const Request& request) {
    // Uses the request's text id, not its origin-qualified key; an id of number 7 on thread T
    // reads "Request n:7 of thread T".
    return QStringLiteral("Request %1 of thread %2").arg(request.requestID(), request.threadID);
}

// Answers are taken only when they build full response bytes; an invalidAnswer error from result()
// makes the registry refuse them.
bool CodexRequestRules::accepts(const Request& request, const AnswerMap& answers) {
    return std::holds_alternative<QByteArray>(request.response(answers));
}

// Our answer or another client's settles it, and so does the decline sent on the user's behalf, where the
// request has one.
bool CodexRequestRules::stopsAsking(const Request& request, PendingRequestEnding ending) {
    switch (ending) {
    case PendingRequestEnding::answered:
    case PendingRequestEnding::withdrawn:
        return true;
    case PendingRequestEnding::timedOut:
    case PendingRequestEnding::cancelled:
    // These endings stop asking only if a decline is both available and valid: a user-input
    // request has no fallback, and an approval whose offered decisions lack "decline" builds no
    // response, so both stay on the session.
    case PendingRequestEnding::shutDown: {
        const std::optional<AnswerMap> decline = request.declineFallback();
        return decline && accepts(request, *decline);
    }
    case PendingRequestEnding::replaced:
        return false; // the newer registration stands for the same question
    case PendingRequestEnding::refused:
        return false; // never stood on the session
    }
    // Reached only by a value outside the listed endings.
    return false;
}

// The request itself is not needed: the reply already holds what it must answer, and an empty
// reply is skipped.
void CodexRequestRules::answer(const Reply& reply, const Request&, const PendingRequestOutcome& outcome) {
    if (reply)
        reply(outcome);
}

CodexPendingRequestRegistry::CodexPendingRequestRegistry(std::chrono::milliseconds timeout,
                                                         AgentSessionStore* store,
                                                         PendingRequestLimits limits,
                                                         std::chrono::milliseconds refusalQuiet,
                                                         OneShotTimers* timers, QObject* parent)
    : PendingRequestRegistry(store, limits, refusalQuiet, timers, parent), m_timeout(timeout) {}

CodexPendingRequestRegistry::~CodexPendingRequestRegistry() {
    abandon();
}

void CodexPendingRequestRegistry::registerAndWait(CodexPendingRequest request, Reply reply) {
    // Forwards to the base overload with the timeout fixed at construction.
    registerAndWait(std::move(request), m_timeout, std::move(reply));
}

} // namespace quorrel
