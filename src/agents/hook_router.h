// SPDX-License-Identifier: MIT
#pragma once

#include "base/clock.h"
#include "base/hook_timeouts.h"
#include "bridge/http_request_handler.h"
#include "claude/claude_hook_sighting.h"
#include "model/agent_event.h"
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

// What the bridge serves: each hook role's route, decoded as that role's payload (a Claude Code hook, a
// Claude Code permission request whose reply waits until the user has answered, a Codex notify payload), and
// the events route that scripts installed earlier post every event to. Used on the services thread, where the
// store and the registry live; it never blocks: the reply goes to a callback, at once or once the registry
// answers. The bridge has checked the token already.
class HookRouter final : public HTTPRequestHandler {
public:
    using ClaudeHookObserver = std::function<void(const ClaudeHookSighting& sighting)>;

    static constexpr std::chrono::milliseconds defaultPermissionTimeout = hook_timeouts::permissionHold;

    // `permissionTimeout`: how long a permission request waits for the user before Claude Code gets the
    // fallback. `clock` stamps every event the router builds (from hook payloads and permission requests).
    HookRouter(AgentSessionStore* store, ClaudePendingRequestRegistry* registry,
               std::chrono::milliseconds permissionTimeout = defaultPermissionTimeout,
               Clock clock = systemNow);

    // A held request is named by the id of the permission request it waits for.
    std::optional<QString> handle(const HTTPRequest& request, const Origin& origin, Reply reply) override;
    // Claude Code stops a waiting hook when the user answers the prompt in its terminal first.
    void withdraw(const QString& held) override;
    void release(const QString& held) override;

    // Nobody can answer a card (headless): permission requests get the fallback at once, and neither their
    // questions nor the requests are recorded.
    void setAnswerPermissionRequestsImmediately(bool immediately) { m_answerImmediately = immediately; }

    // Told of every Claude Code hook event and permission request from this machine, with the agent's pid
    // when its header holds one `pidPolicy` accepts, just before the store hears of it. The body is never
    // changed.
    void setClaudeHookObserver(ClaudeHookObserver observer) { m_claudeHooks = std::move(observer); }
    void setAgentPidPolicy(AgentPidPolicy policy) { m_pidPolicy = std::move(policy); }

private:
    enum class EventFormat { claudeHook, codexNotify, any };

    std::optional<QString> handlePermissionRequest(const HTTPRequest& request, const Origin& origin,
                                                   Reply& reply);
    HTTPResponse handleEvent(const HTTPRequest& request, const Origin& origin, EventFormat format);
    std::optional<AgentEvent> claudeEvent(const HTTPRequest& request, const Origin& origin,
                                          const nlohmann::json& root);
    // Tells the observer of a Claude Code post from this machine; returns the agent's pid when its header
    // holds an acceptable one. Posts from another host name none of this machine's processes or files.
    std::optional<qint32> noteClaudeHook(const HTTPRequest& request, const Origin& origin,
                                         const nlohmann::json& root) const;

    QPointer<AgentSessionStore> m_store;
    QPointer<ClaudePendingRequestRegistry> m_registry;
    std::chrono::milliseconds m_permissionTimeout;
    Clock m_clock;
    bool m_answerImmediately = false;
    AgentPidPolicy m_pidPolicy;
    ClaudeHookObserver m_claudeHooks;
};

} // namespace quorrel
