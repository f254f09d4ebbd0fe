// SPDX-License-Identifier: MIT
#include "claude/claude_hook_sighting.h"

#include "base/json_members.h"

#include <nlohmann/json.hpp>

namespace quorrel {

// Only a string session_id is required; pid is stored as passed, with no check of its own, and a
// missing or non-string transcript_path leaves transcriptPath a default, empty QString.
std::optional<ClaudeHookSighting> ClaudeHookSighting::fromJson(const nlohmann::json& root,
                                                               std::optional<qint32> pid) {
    const nlohmann::json* sessionID = json_members::stringMember(root, "session_id");
    if (!sessionID)
        return std::nullopt;
    ClaudeHookSighting sighting;
    sighting.sessionID = json_members::text(*sessionID);
    sighting.pid = pid;
    if (const nlohmann::json* path = json_members::stringMember(root, "transcript_path"))
        sighting.transcriptPath = json_members::text(*path);
    return sighting;
}

} // namespace quorrel
