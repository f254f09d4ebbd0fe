// SPDX-License-Identifier: MIT
#pragma once

#include "base/hook_timeouts.h"
#include "codex/codex_pending_request.h"
#include "model/pending_request_registry.h"

#include <QLoggingCategory>
#include <chrono>
#include <functional>

namespace quorrel {

Q_DECLARE_LOGGING_CATEGORY(codexRequestLog)

// What sets Codex's waiting server requests apart. The reply gets the ending itself, and sends the response
// (or none, for `withdrawn`: another client answered). Codex answers the newest request under an id, so a
// request that repeats a waiting id with other content is refused and ends the waiting one too: an answer
// under that id could no longer be known to answer what the user saw. Answers that make no valid response
// are not taken. A request's questions (its sessionQuestions()) stand on its thread's session until Codex
// no longer asks: answered here or by another client, or declined on the user's behalf (timed out,
// cancelled, shut down) where the request has a decline answer; one without stays asked in Codex's own
// terminal.
struct CodexRequestRules {
    using Request = CodexPendingRequest;
    using Reply = std::function<void(const PendingRequestOutcome& outcome)>;
    static constexpr AgentKind agent = AgentKind::codex;
    static constexpr BurstWarning::Category log = &codexRequestLog;

    static QString key(const Request& request) { return request.key(); }
    static QString describe(const Request& request);
    static QString sessionID(const Request& request) { return request.threadID; }
    static QList<AgentQuestion> sessionQuestions(const Request& request) {
        return request.sessionQuestions();
    }
    static std::optional<qint32> pid(const Request&) { return std::nullopt; }
    static PendingAgentRequest shown(const Request& request) { return request.shown(); }
    static bool conflicts(const Request& waiting, const Request& incoming) { return !(waiting == incoming); }
    static bool accepts(const Request& request, const AnswerMap& answers);
    static bool stopsAsking(const Request& request, PendingRequestEnding ending);
    static void answer(const Reply& reply, const Request& request, const PendingRequestOutcome& outcome);
};

// The Codex server requests waiting for the user, at most one per requestID, each ending once: answered by
// resolve(), timedOut, cancelled by cancel(), replaced by the same request registered again, withdrawn
// (answered by another client: send no response at all, not even the decline fallback), shutDown, or
// refused. The replies belong to the controller, which goes first and leaves no server to answer: replies
// of requests still waiting when the registry is destroyed are dropped, not called.
class CodexPendingRequestRegistry : public PendingRequestRegistry<CodexRequestRules> {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{hook_timeouts::permissionHold};

    explicit CodexPendingRequestRegistry(std::chrono::milliseconds timeout = defaultTimeout,
                                         AgentSessionStore* store = nullptr, PendingRequestLimits limits = {},
                                         std::chrono::milliseconds refusalQuiet = defaultRefusalQuiet,
                                         OneShotTimers* timers = nullptr, QObject* parent = nullptr);
    ~CodexPendingRequestRegistry() override;

    std::chrono::milliseconds timeout() const { return m_timeout; }

    using PendingRequestRegistry::registerAndWait;
    // With the constructor's timeout.
    void registerAndWait(CodexPendingRequest request, Reply reply);

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace quorrel
