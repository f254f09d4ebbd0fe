// SPDX-License-Identifier: MIT
#pragma once

#include "claude/claude_permission_request.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorrel {

// Which of a session's waiting permission prompts a hook event shows to be over. Claude Code keeps a prompt's
// hook waiting even after the user answered it in the terminal, and says so only through the events that
// follow:
// - the tool call ran or failed (PostToolUse, PostToolUseFailure): the prompt of that call, told apart by
//   agent, tool and input;
// - the main agent stopped (Stop): every prompt but a background subagent's, which may come after it;
// - a new prompt was typed or the session ended (UserPromptSubmit, SessionEnd): every prompt.
struct ClaudePromptWithdrawal {
    enum class Scope { wholeSession, mainAgent, sameToolCall };

    QString sessionID;
    Scope scope = Scope::wholeSession;
    // For sameToolCall: the call that ran.
    std::optional<QString> agentID;
    QString toolName;
    nlohmann::json toolInput;

    // Null when the event ends no prompt (or is not a Claude Code hook payload at all).
    static std::optional<ClaudePromptWithdrawal> fromHook(const nlohmann::json& root);

    bool covers(const ClaudePermissionRequest& request) const;
};

} // namespace quorrel
