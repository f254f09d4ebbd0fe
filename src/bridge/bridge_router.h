// SPDX-License-Identifier: MIT
#pragma once

#include "base/clock.h"
#include "base/hook_timeouts.h"
#include "bridge/http_request.h"
#include "bridge/http_response.h"
#include "claude/claude_hook_sighting.h"
#include "model/agent_pid_policy.h"

#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace quorrel {

class AgentSessionStore;
class ClaudePendingRequestRegistry;

// The bridge's whole request vocabulary: the health check, the event intake every hook script posts to, and
// the Claude Code permission endpoint whose response waits until the user has answered. Used on the services
// thread, where the store and the registry live; it never blocks: the response goes to a callback, at once or
// once the registry answers.
class BridgeRouter {
public:
    using Reply = std::function<void(const HTTPResponse& response)>;
    using ClaudeHookObserver = std::function<void(const ClaudeHookSighting& sighting)>;

    // The header through which Claude Code's hook scripts pass the agent's process id.
    static constexpr const char* agentPidHeader = "x-quorrel-agent-pid";

    static constexpr std::chrono::milliseconds defaultPermissionTimeout = hook_timeouts::permissionHold;

    // `clock` stamps every event the router builds (from hook payloads and permission requests).
    BridgeRouter(QString token, AgentSessionStore* store, ClaudePendingRequestRegistry* registry,
                 std::chrono::milliseconds permissionTimeout = defaultPermissionTimeout,
                 Clock clock = systemNow);

    // Calls `reply` exactly once, possibly before returning. When the reply waits for the user, returns the
    // id of the permission request it waits for, so that the caller can withdraw it (the reply then carries
    // the fallback).
    std::optional<QString> handle(const HTTPRequest& request, Reply reply) const;

    // The token every request but the health check must carry from now on.
    void setToken(const QString& token) { m_token = token.toUtf8(); }

    // Nobody can answer a card (headless): permission requests get the fallback at once, and neither their
    // questions nor the requests are recorded.
    void setAnswerPermissionRequestsImmediately(bool immediately) { m_answerImmediately = immediately; }
    bool answersPermissionRequestsImmediately() const { return m_answerImmediately; }

    // Told of every Claude Code hook event and permission request, with the agent's pid when its header
    // holds one `pidPolicy` accepts, just before the store hears of it. The body is never changed.
    void setClaudeHookObserver(ClaudeHookObserver observer) { m_claudeHooks = std::move(observer); }
    void setAgentPidPolicy(AgentPidPolicy policy) { m_pidPolicy = std::move(policy); }

    // Equal length and bytes, in time that does not depend on where the first difference is.
    static bool tokensEqual(const std::string& given, const QByteArray& expected);

private:
    std::optional<QString> handlePermissionRequest(const HTTPRequest& request, Reply& reply) const;
    HTTPResponse handleEvent(const HTTPRequest& request) const;
    // Tells the observer of a Claude Code post; returns the agent's pid when its header holds an acceptable
    // one.
    std::optional<qint32> noteClaudeHook(const HTTPRequest& request, const nlohmann::json& root) const;

    QByteArray m_token;
    QPointer<AgentSessionStore> m_store;
    QPointer<ClaudePendingRequestRegistry> m_registry;
    std::chrono::milliseconds m_permissionTimeout;
    Clock m_clock;
    bool m_answerImmediately = false;
    AgentPidPolicy m_pidPolicy;
    ClaudeHookObserver m_claudeHooks;
};

} // namespace quorrel
