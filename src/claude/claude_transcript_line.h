// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>

namespace quorrel {

// What one line of a Claude Code transcript (JSON Lines, the hooks' transcript_path) says about its session.
// Claude Code fires no hook when the user interrupts a turn (Esc, one Ctrl-C); it only writes a user line
// whose text starts with "[Request interrupted by user" ("... for tool use]" when a tool was running), after
// which the session waits for the next prompt.
class ClaudeTranscriptLine {
public:
    enum class Kind { other, interrupted };

    // Any bytes: not JSON, not UTF-8, nested too deep, cut off: other. A sidechain (subagent) line is
    // other: the session's own turn goes on.
    static Kind classify(QByteArrayView line);
};

} // namespace quorrel
