// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace quorrel {

// What a Claude Code hook post shows about its session's liveness beyond the event itself: the agent's
// process (from the post's header, already checked) and the transcript the session writes.
struct ClaudeHookSighting {
    QString sessionID;
    std::optional<qint32> pid;
    QString transcriptPath; // empty when the payload names none

    // The session_id and transcript_path of a hook payload; nothing without a string session_id.
    static std::optional<ClaudeHookSighting> fromJson(const nlohmann::json& root, std::optional<qint32> pid);
};

} // namespace quorrel
