// SPDX-License-Identifier: MIT
#include "claude/claude_fixtures.h"
#include "claude/claude_prompt_withdrawal.h"

#include <QTest>

using namespace quorrel;
using namespace quorrel::testing;
using namespace Qt::StringLiterals;
using json = nlohmann::json;

namespace {

// Takes the root by value, so the caller's parsed fixture stays untouched. The pointer creates
// missing keys, as with /agent_id on a main-agent hook.
json changed(json root, const json::json_pointer& where, json value) {
    root[where] = std::move(value);
    return root;
}

// Returns a copy with one top-level key removed.
json without(json root, const char* key) {
    root.erase(key);
    return root;
}

} // namespace

class TestClaudePromptWithdrawal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hooksEndThePromptsTheyShowToBeOver_data();
    void hooksEndThePromptsTheyShowToBeOver();
};

// Each row pairs a later hook with a permission prompt and says whether that hook withdraws the
// prompt.
void TestClaudePromptWithdrawal::hooksEndThePromptsTheyShowToBeOver_data() {
    QTest::addColumn<QByteArray>("hook");
    QTest::addColumn<QByteArray>("prompt");
    QTest::addColumn<bool>("withdrawn");

    const json bash = parseJson(fixture("tools/PermissionRequest-Bash.A-bash-star.json"));
    const json bashDone = parseJson(fixture("tools/PostToolUse-Bash.A-bash-star.json"));
    const json subagent = parseJson(fixture("tools/PermissionRequest-Bash-subagent.E-task-term.json"));
    const json subagentDone = parseJson(fixture("tools/PostToolUse-Bash-subagent.E-task-term.json"));
    const json plan = parseJson(fixture("tools/PermissionRequest-ExitPlanMode.A-plan-star.json"));
    const json askDone = parseJson(fixture("PostToolUse-AskUserQuestion.json"));
    // The AskUserQuestion request is given the PostToolUse fixture's session id, because a hook
    // from another session never withdraws a prompt.
    const json ask = changed(parseJson(fixture("PermissionRequest-AskUserQuestion.json")),
                             "/session_id"_json_pointer, askDone.at("session_id"));
    const json stop = parseJson(fixture("tools/Stop.A-bash-star.json"));
    // Both sides are serialized to bytes, so the test slot parses them again as wire data.
    const auto row = [](const char* name, const json& hook, const json& prompt, bool withdrawn) {
        QTest::newRow(name) << bytes(hook) << bytes(prompt) << withdrawn;
    };

    // Answered "Yes" in the terminal: the call ran (or failed) with the very input that was asked about.
    row("PostToolUse of the same call", bashDone, bash, true);
    row("PostToolUseFailure of the same call",
        parseJson(fixture("tools/PostToolUseFailure-WebFetch.A-webfetch-star.json")),
        parseJson(fixture("tools/PermissionRequest-WebFetch.A-webfetch-star.json")), true);
    row("PostToolUse of the plan (reported with an empty input)",
        parseJson(fixture("tools/PostToolUse-ExitPlanMode.A-plan-star.json")), plan, true);
    row("PostToolUse of AskUserQuestion (reported with the answers)",
        parseJson(fixture("PostToolUse-AskUserQuestion.json")), ask, true);
    row("subagent's call ends the subagent's prompt", subagentDone, subagent, true);
    // Same tool but a different command does not withdraw. The match compares the tool input, not
    // only the tool name.
    row("another command", changed(bashDone, "/tool_input/command"_json_pointer, "rm -rf /"), bash, false);
    row("another tool", parseJson(fixture("tools/PostToolUse-Read.A-edit-star.json")),
        parseJson(fixture("tools/PermissionRequest-Edit.A-edit-star.json")), false);
    // Adding agent_id makes the main agent's finished call look like a subagent's, which must not
    // end the main agent's prompt.
    row("the subagent's call does not end the main agent's prompt",
        changed(bashDone, "/agent_id"_json_pointer, "a1"), bash, false);
    row("the main agent's call does not end the subagent's prompt", without(subagentDone, "agent_id"),
        subagent, false);
    row("another session", changed(bashDone, "/session_id"_json_pointer, "other"), bash, false);

    // The main agent's turn ended: a background subagent may still ask after it.
    row("Stop ends the main agent's prompt", stop, bash, true);
    // Stop is moved to the subagent's session, so only the agent differs, and the subagent's
    // prompt stays.
    row("Stop leaves a subagent's prompt",
        changed(stop, "/session_id"_json_pointer, subagent.at("session_id")), subagent, false);
    // UserPromptSubmit and SessionEnd also get the subagent's session, and they withdraw even a
    // subagent's prompt.
    row("UserPromptSubmit ends every prompt",
        changed(parseJson(fixture("tools/UserPromptSubmit.A-bash-star.json")), "/session_id"_json_pointer,
                subagent.at("session_id")),
        subagent, true);
    row("SessionEnd ends every prompt",
        changed(parseJson(fixture("tools/SessionEnd.A-bash-star.json")), "/session_id"_json_pointer,
                subagent.at("session_id")),
        subagent, true);

    // Before or beside the prompt.
    row("PreToolUse", parseJson(fixture("tools/PreToolUse-Bash.A-bash-star.json")), bash, false);
    row("Notification",
        changed(parseJson(fixture("tools/Notification-permission_prompt.D-write-notify.json")),
                "/session_id"_json_pointer, bash.at("session_id")),
        bash, false);
    row("PostToolUse without tool_name", without(bashDone, "tool_name"), bash, false);
    // The event name is matched case-sensitively, so "stop" withdraws nothing.
    row("stop in lower case", changed(stop, "/hook_event_name"_json_pointer, "stop"), bash, false);
    // A hook body that is not an object yields no withdrawal.
    row("not an object", json::array({stop}), bash, false);
}

void TestClaudePromptWithdrawal::hooksEndThePromptsTheyShowToBeOver() {
    QFETCH(QByteArray, hook);
    QFETCH(QByteArray, prompt);
    QFETCH(bool, withdrawn);

    // fromHook gives nullopt for hooks that can end no prompt; covers() then decides for one
    // particular request.
    const std::optional<ClaudePromptWithdrawal> withdrawal =
        ClaudePromptWithdrawal::fromHook(parseJson(hook));
    const ClaudePermissionRequest request = decodedRequest(parseJson(prompt));
    // A prompt counts as withdrawn only when there is a withdrawal and it covers this request.
    QCOMPARE(withdrawal && withdrawal->covers(request), withdrawn);
}

QTEST_GUILESS_MAIN(TestClaudePromptWithdrawal)
#include "test_claude_prompt_withdrawal.moc"
