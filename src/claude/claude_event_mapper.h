// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_event.h"

#include "base/clock.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace quorrel {

// Turns the JSON a Claude Code command hook forwards to the bridge into a normalised event. Only the session,
// the hook's name and a few optional details are read; everything else in the payload is ignored.
class ClaudeEventMapper {
public:
    // Nothing when the body is not JSON, not an object, lacks a string session_id or hook_event_name, or
    // names a hook that carries no session state (Notification, PermissionRequest, ...).
    // The event is stamped with `clock`'s now.
    static std::optional<AgentEvent> fromJson(const nlohmann::json& root, const Clock& clock = systemNow);
    // The same for a body not parsed yet.
    static std::optional<AgentEvent> map(const QByteArray& body);
};

} // namespace quorrel
