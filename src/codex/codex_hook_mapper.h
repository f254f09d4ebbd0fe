// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_event.h"

#include "base/clock.h"

#include <QByteArray>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace quorrel {

// Turns the payload Codex hands its notify program (forwarded to the bridge unchanged by our hook script)
// into a normalised event. It says little beyond "a turn of this thread ended", hence the title "Codex
// (status only)".
class CodexHookMapper {
public:
    // Nothing when the body is not such a payload: not a JSON object, "type" or "thread-id" missing or not
    // text, an optional key ("turn-id", "cwd", "last-assistant-message") neither text nor null, or a "type"
    // other than agent-turn-complete, session-start and turn-start.
    // The event is stamped with `clock`'s now.
    static std::optional<AgentEvent> fromJson(const nlohmann::json& root, const Clock& clock = systemNow);
    // The same for a body not parsed yet.
    static std::optional<AgentEvent> map(const QByteArray& body);
};

} // namespace quorrel
