// SPDX-License-Identifier: MIT
#include "codex/codex_hook_mapper.h"

#include <nlohmann/json.hpp>

namespace quorrel {

namespace {

using json = nlohmann::json;

// Present and text, or nothing; `valid` turns false when the key holds anything else but null.
std::optional<std::string> optionalText(const json& object, const char* key, bool& valid) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string()) {
        valid = false;
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace

std::optional<AgentEvent> CodexHookMapper::map(const QByteArray& body) {
    const json root = json::parse(body.cbegin(), body.cend(), nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded())
        return std::nullopt;
    return fromJson(root);
}

std::optional<AgentEvent> CodexHookMapper::fromJson(const json& root, const Clock& clock) {
    if (!root.is_object())
        return std::nullopt;

    bool valid = true;
    const std::optional<std::string> type = optionalText(root, "type", valid);
    const std::optional<std::string> threadID = optionalText(root, "thread-id", valid);
    const std::optional<std::string> cwd = optionalText(root, "cwd", valid);
    // Not used, but a payload holding them with the wrong type is not a notify payload.
    optionalText(root, "turn-id", valid);
    optionalText(root, "last-assistant-message", valid);
    if (!valid || !type || !threadID)
        return std::nullopt;

    AgentEventKind kind;
    if (*type == "agent-turn-complete")
        kind = AgentEventKind::workStopped;
    else if (*type == "session-start")
        kind = AgentEventKind::sessionStarted;
    else if (*type == "turn-start")
        kind = AgentEventKind::workStarted;
    else
        return std::nullopt;

    AgentEvent event = AgentEvent::make(AgentKind::codex, QString::fromStdString(*threadID), kind, clock);
    if (cwd)
        event.cwd = QString::fromStdString(*cwd);
    event.title = QStringLiteral("Codex (status only)");
    return event;
}

} // namespace quorrel
