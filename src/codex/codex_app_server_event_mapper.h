// SPDX-License-Identifier: MIT
#pragma once

#include "codex/codex_jsonrpc.h"
#include "model/agent_event.h"

#include <optional>

namespace quorrel {

// Turns the app-server notifications that matter for session tracking into session events:
// thread/started -> sessionStarted; turn/started, item/started, item/completed -> workStarted;
// turn/completed -> workStopped; thread/closed -> sessionEnded. Everything else gives nothing.
class CodexAppServerEventMapper {
public:
    // The thread is params.threadId, else params.thread.id; without either there is no event. The working
    // directory is params.cwd, else params.thread.cwd (where thread/started really carries it). The frame's
    // id is not looked at. Every event is new: version 1, a fresh id, agent codex, title "Codex", stamped
    // now.
    static std::optional<AgentEvent> event(const CodexJSONRPC& frame);

    // The thread a frame's params name, by the rule above (also used for frames that are not mapped).
    static std::optional<QString> threadID(const CodexJSONRPC& frame);
};

} // namespace quorrel
