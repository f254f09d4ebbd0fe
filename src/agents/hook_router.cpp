// SPDX-License-Identifier: MIT
#include "agents/hook_router.h"

#include "base/bridge_wire.h"
#include "base/json_nesting.h"
#include "claude/claude_event_mapper.h"
#include "claude/claude_pending_request_registry.h"
#include "claude/claude_permission_request.h"
#include "claude/claude_prompt_withdrawal.h"
#include "codex/codex_hook_mapper.h"
#include "model/agent_session_store.h"

#include <nlohmann/json.hpp>
#include <variant>

namespace quorrel {

namespace {

const QByteArray emptyObject = QByteArrayLiteral("{}");

QByteArray errorBody(const char* message) {
    try {
        const std::string text = nlohmann::json{{"error", message}}.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception&) {
        return emptyObject;
    }
}

// Every decoder of the router reads this one tree, so a body is parsed once whatever format it turns out to
// be. Nothing (discarded) when it is not JSON, or nests so deep that copying or printing the value could
// exhaust the stack.
nlohmann::json parseBody(const QByteArray& body) {
    if (!jsonNestingWithin(body))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(body.cbegin(), body.cend(), nullptr, /*allow_exceptions=*/false);
}

} // namespace

HookRouter::HookRouter(AgentSessionStore* store, ClaudePendingRequestRegistry* registry,
                       std::chrono::milliseconds permissionTimeout, Clock clock)
    : m_store(store), m_registry(registry), m_permissionTimeout(permissionTimeout),
      m_clock(std::move(clock)) {}

std::optional<QString> HookRouter::handle(const HTTPRequest& request, const Origin& origin, Reply reply) {
    if (request.method != "POST") {
        reply({405, emptyObject});
        return std::nullopt;
    }
    if (request.path == bridge_wire::claudeEventRoute) {
        reply(handleEvent(request, origin, EventFormat::claudeHook));
        return std::nullopt;
    }
    if (request.path == bridge_wire::codexNotifyRoute) {
        reply(handleEvent(request, origin, EventFormat::codexNotify));
        return std::nullopt;
    }
    if (request.path == bridge_wire::claudePermissionRoute)
        return handlePermissionRequest(request, origin, reply);
    if (request.path == bridge_wire::eventsRoute) {
        reply(handleEvent(request, origin, EventFormat::any));
        return std::nullopt;
    }
    reply({404, emptyObject});
    return std::nullopt;
}

void HookRouter::withdraw(const QString& held) {
    if (m_registry)
        m_registry->withdraw(held);
}

void HookRouter::release(const QString& held) {
    if (m_registry)
        m_registry->cancel(held);
}

HTTPResponse HookRouter::handleEvent(const HTTPRequest& request, const Origin& origin, EventFormat format) {
    const nlohmann::json root = parseBody(request.body);
    if (root.is_discarded())
        return {400, errorBody("invalid event")};
    std::optional<AgentEvent> event;
    switch (format) {
    case EventFormat::claudeHook:
        event = claudeEvent(request, origin, root);
        break;
    case EventFormat::codexNotify:
        event = CodexHookMapper::fromJson(root, m_clock);
        break;
    case EventFormat::any:
        // Told apart by their fields: the AgentEvent format, a Codex notify payload, a Claude Code hook.
        event = AgentEvent::fromJson(root);
        if (!event)
            event = CodexHookMapper::fromJson(root, m_clock);
        if (!event)
            event = claudeEvent(request, origin, root);
        break;
    }
    if (!event)
        return {400, errorBody("invalid event")};
    // Whatever the body says, a session is of the place its hook posted from.
    event->origin = origin;
    // Checked item by item whatever sent it; another host's are kept too, for its tmux pane.
    if (const std::optional<std::string_view> header = request.headers.value(bridge_wire::terminalHeader))
        event->terminal = TerminalHandles::fromHeader(*header);
    if (m_store)
        m_store->apply(*event);
    return {202, emptyObject};
}

std::optional<AgentEvent> HookRouter::claudeEvent(const HTTPRequest& request, const Origin& origin,
                                                  const nlohmann::json& root) {
    // Claude Code leaves a permission request waiting even after the user answered in its own terminal; once
    // the session shows it has moved on, the card can no longer do anything. Withdraw it (its hook gets the
    // fallback and its questions leave the session) before the event is built: taking a question off moves
    // the session's time to now, and the event, stamped later, must not look out of date. Every hook that
    // leaves a question is one the mapper turns into an event, so nothing is withdrawn for a body that is
    // then refused.
    if (const std::optional<ClaudePromptWithdrawal> withdrawal = ClaudePromptWithdrawal::fromHook(root);
        withdrawal && m_registry)
        m_registry->withdrawWhere([&withdrawal, &origin](const ClaudePermissionRequest& waiting) {
            return waiting.origin == origin && withdrawal->covers(waiting);
        });
    std::optional<AgentEvent> event = ClaudeEventMapper::fromJson(root, m_clock);
    if (!event)
        return std::nullopt;
    if (const std::optional<qint32> pid = noteClaudeHook(request, origin, root))
        event->pid = pid;
    return event;
}

std::optional<qint32> HookRouter::noteClaudeHook(const HTTPRequest& request, const Origin& origin,
                                                 const nlohmann::json& root) const {
    // A pid and a transcript path name a process and a file of the machine the hook ran on: only this
    // machine's can be watched here, and another host's pid may well be a process of ours.
    if (!origin.isThisMachine())
        return std::nullopt;
    std::optional<qint32> pid;
    if (const std::optional<std::string_view> header = request.headers.value(bridge_wire::agentPidHeader))
        pid = m_pidPolicy.accept(*header);
    if (m_claudeHooks) {
        if (const std::optional<ClaudeHookSighting> sighting = ClaudeHookSighting::fromJson(root, pid))
            m_claudeHooks(*sighting);
    }
    return pid;
}

std::optional<QString> HookRouter::handlePermissionRequest(const HTTPRequest& request, const Origin& origin,
                                                           Reply& reply) {
    const nlohmann::json root = parseBody(request.body);
    if (root.is_discarded()) {
        reply({400, errorBody("invalid permission request")});
        return std::nullopt;
    }
    auto decoded = ClaudePermissionRequest::fromJson(root);
    if (const auto* error = std::get_if<ClaudePermissionError>(&decoded)) {
        if (*error == ClaudePermissionError::notQuestion) {
            noteClaudeHook(request, origin, root);
            reply({200, ClaudePermissionRequest::fallbackBytes()});
        } else {
            reply({400, errorBody("invalid permission request")});
        }
        return std::nullopt;
    }
    ClaudePermissionRequest permission = std::get<ClaudePermissionRequest>(std::move(decoded));
    permission.agentPid = noteClaudeHook(request, origin, root);
    permission.origin = origin;
    if (m_answerImmediately || !m_registry) {
        reply({200, ClaudePermissionRequest::fallbackBytes()});
        return std::nullopt;
    }
    const QString requestID = permission.requestID;
    m_registry->registerAndWait(std::move(permission), m_permissionTimeout,
                                [reply = std::move(reply)](const QByteArray& body) {
                                    reply({200, body});
                                });
    return requestID;
}

} // namespace quorrel
