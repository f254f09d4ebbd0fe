// SPDX-License-Identifier: MIT
#include "claude/claude_prompt_withdrawal.h"

#include "base/json_members.h"

namespace quorrel {

namespace {

using json = nlohmann::json;
using json_members::stringMember;
using json_members::text;

// The subagent's id when the payload carries agent_id as a string. Otherwise nullopt, which stands
// for the main agent.
std::optional<QString> agentOf(const json& root) {
    if (const json* agentID = stringMember(root, "agent_id"))
        return text(*agentID);
    return std::nullopt;
}

} // namespace

// Both session_id and hook_event_name must be strings. Events other than the five named ones give
// nullopt, as does PostToolUse without a string tool_name.
std::optional<ClaudePromptWithdrawal> ClaudePromptWithdrawal::fromHook(const json& root) {
    if (!root.is_object())
        return std::nullopt;
    const json* sessionID = stringMember(root, "session_id");
    const json* hookEventName = stringMember(root, "hook_event_name");
    if (!sessionID || !hookEventName)
        return std::nullopt;
    ClaudePromptWithdrawal withdrawal;
    withdrawal.sessionID = text(*sessionID);
    const std::string& name = hookEventName->get_ref<const std::string&>();
    if (name == "SessionEnd" || name == "UserPromptSubmit") {
        withdrawal.scope = Scope::wholeSession;
        return withdrawal;
    }
    if (name == "Stop") {
        withdrawal.scope = Scope::mainAgent;
        return withdrawal;
    }
    if (name == "PostToolUse" || name == "PostToolUseFailure") {
        const json* toolName = stringMember(root, "tool_name");
        if (!toolName)
            return std::nullopt;
        withdrawal.scope = Scope::sameToolCall;
        withdrawal.toolName = text(*toolName);
        withdrawal.agentID = agentOf(root);
        const auto input = root.find("tool_input");
        // A missing tool_input is stored as null. It then matches only a request whose kept input
        // is also null, unless the tool-specific exceptions in covers apply.
        withdrawal.toolInput = input == root.end() ? json() : *input;
        return withdrawal;
    }
    return std::nullopt;
}

// The session must match first. Stop covers only requests without an agentID. The same-call scope
// compares tool name and agentID, where nullopt on both sides means the main agent.
bool ClaudePromptWithdrawal::covers(const ClaudePermissionRequest& request) const {
    if (request.sessionID != sessionID)
        return false;
    switch (scope) {
    case Scope::wholeSession:
        return true;
    case Scope::mainAgent:
        return !request.agentID;
    case Scope::sameToolCall:
        if (request.toolName != toolName || request.agentID != agentID)
            return false;
        // AskUserQuestion reports its input with the answers added, and ExitPlanMode with none at all; an
        // agent has one prompt open at a time, so its tool name tells enough there.
        return request.asksQuestions() || toolName == QLatin1String("ExitPlanMode") ||
               request.toolInput == toolInput;
    }
    return false;
}

} // namespace quorrel
