// SPDX-License-Identifier: MIT
#include "app/demo_approvals.h"

#include "claude/claude_permission_request.h"

#include <nlohmann/json.hpp>

namespace quorrel {
namespace {

using json = nlohmann::json;

// A suggestion that adds the demo project folder to the directories allowed for the session; only
// the Bash prompt offers it.
const json sessionFolder = {
    {"type", "addDirectories"}, {"directories", {"/home/ada/proj"}}, {"destination", "session"}};
// A suggestion that switches the session to accepting edits; the Write and Edit prompts offer it.
const json sessionEdits = {{"type", "setMode"}, {"mode", "acceptEdits"}, {"destination", "session"}};

// Builds an addRules suggestion allowing one tool. A null `content` leaves ruleContent out, so the
// rule names the tool alone, as the MCP prompt uses it. For example, rule("Bash", "curl:*",
// "localSettings") gives one rule {toolName Bash, ruleContent curl:*} with behavior allow and
// destination localSettings.
json rule(const char* tool, const char* content, const char* destination) {
    json entry = {{"toolName", tool}};
    if (content)
        entry["ruleContent"] = content;
    return {{"type", "addRules"}, {"rules", {entry}}, {"behavior", "allow"}, {"destination", destination}};
}

// The payload Claude Code would send for the state's prompt, shaped like the captured ones.
json payload(DemoState state) {
    // Each approval case fills the tool input and its suggestions. `suggestions` starts as an
    // empty array, so a case that sets none (the plan) sends no permission_suggestions key at all.
    json input;
    json suggestions = json::array();
    // Stays null only for the states that return early below, so a null tool name never reaches
    // the payload.
    const char* tool = nullptr;
    switch (state) {
    case DemoState::approvalBash:
        tool = "Bash";
        input = {{"command", "curl -sSL https://api.github.com/repos/ada/proj/releases/latest | jq -r "
                             "'.assets[] | select(.name | endswith(\".tar.gz\")) | .browser_download_url' > "
                             "release-urls.txt"},
                 {"description", "List the download links of the latest release"}};
        suggestions = {sessionFolder, rule("Bash", "curl:*", "localSettings")};
        break;
    case DemoState::approvalWrite:
        tool = "Write";
        input = {{"file_path", "/home/ada/proj/notes.txt"},
                 {"content", "# Release notes\n\n- The parser accepts tabs in indented blocks.\n"
                             "- `--quiet` no longer hides errors.\n"
                             "- Windows paths with spaces work in the config file.\n"}};
        suggestions = {sessionEdits};
        break;
    case DemoState::approvalEdit:
        tool = "Edit";
        input = {{"file_path", "/home/ada/proj/src/parser.cpp"},
                 {"old_string", "    int width = 0;\n    for (QChar c : line) {\n        if (c != ' ')\n"
                                "            break;\n        ++width;\n    }\n"},
                 {"new_string",
                  "    int width = 0;\n    for (QChar c : line) {\n        if (c == '\\t')\n"
                  "            width += tabWidth - width % tabWidth;\n        else if (c != ' ')\n"
                  "            break;\n        else\n            ++width;\n    }\n"},
                 {"replace_all", false}};
        suggestions = {sessionEdits};
        break;
    case DemoState::approvalWebFetch:
        tool = "WebFetch";
        input = {{"url", "http://127.0.0.1:46787/page.html"}, {"prompt", "Summarize the page"}};
        suggestions = {rule("WebFetch", "domain:127.0.0.1", "localSettings")};
        break;
    // No suggestions are set here, so the plan prompt offers only the plain answers.
    case DemoState::approvalPlan:
        tool = "ExitPlanMode";
        input = {{"plan",
                  "# Tabs in indented blocks\n\nMake the parser count a **tab** as a jump to the next "
                  "tab stop.\n\n1. Read the tab width from the config (`tab_width`, default 4).\n"
                  "2. Change `Parser::indented()` to advance to the next stop.\n"
                  "3. Add cases to `parser_test.cpp`:\n   - tabs only\n   - tabs after spaces\n"
                  "4. Note the change in notes.txt.\n"},
                 {"planFilePath", "/home/ada/.claude/plans/tabs-in-indented-blocks.md"}};
        break;
    case DemoState::approvalMcp:
        tool = "mcp__github__create_issue";
        input = {{"owner", "ada"},
                 {"repo", "proj"},
                 {"title", "Tabs in indented blocks count as one column"},
                 {"labels", {"bug", "parser"}}};
        suggestions = {rule("mcp__github__create_issue", nullptr, "localSettings")};
        break;
    // twoProjects decodes as one Bash prompt with a make:* rule; seedDemo registers it twice, once
    // per session.
    case DemoState::twoProjects:
        tool = "Bash";
        input = {{"command", "make build"}, {"description", "Build the project"}};
        suggestions = {rule("Bash", "make:*", "localSettings")};
        break;
    // States that ask no tool approval give a JSON null, which demoApprovalRequest turns into
    // nullopt.
    case DemoState::off:
    case DemoState::idle:
    case DemoState::working:
    case DemoState::needsInput:
        return nullptr;
    }
    // Fields every approval payload shares. The request id "demo:q" is also the id
    // demoPermissionRequest gives its needsInput fallback.
    json root = {{"session_id", "demo"},
                 {"cwd", "/home/ada/proj"},
                 {"hook_event_name", "PermissionRequest"},
                 {"permission_request_id", "demo:q"},
                 {"tool_name", tool},
                 {"tool_input", std::move(input)}};
    // Only attached when non-empty.
    if (!suggestions.empty())
        root["permission_suggestions"] = std::move(suggestions);
    return root;
}

} // namespace

// Runs the made-up payload through the same decoder a real hook payload goes through, so the demo
// shows exactly what decoding produces.
std::optional<ClaudePermissionRequest> demoApprovalRequest(DemoState state, const QString& sessionID) {
    const json root = payload(state);
    // Null for off, idle, working and needsInput.
    if (root.is_null())
        return std::nullopt;
    auto decoded = ClaudePermissionRequest::fromJson(root);
    // Any decoding result other than a request gives nullopt rather than an error, so callers fall
    // back to the needsInput question.
    auto* request = std::get_if<ClaudePermissionRequest>(&decoded);
    if (!request)
        return std::nullopt;
    // Replaces the payload's fixed "demo" session id with the caller's.
    request->sessionID = sessionID;
    return std::move(*request);
}

} // namespace quorrel
