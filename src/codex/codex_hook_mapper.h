#pragma once

#include "model/agent_event.h"

#include <QByteArray>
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
    static std::optional<AgentEvent> map(const QByteArray& body);
};

} // namespace quorrel
