// SPDX-License-Identifier: MIT
#include "app/demo_approvals.h"

namespace quorrel {
namespace {

using Kind = ApprovalBlock::Kind;

AgentChoice choice(const char* id, const QString& label, const char* value) {
    return AgentChoice{QStringLiteral("demo:") + QLatin1String(id), label, std::nullopt,
                       QLatin1String(value)};
}

AgentQuestion approval(const QString& prompt, ApprovalDetail detail, QList<AgentChoice> choices) {
    AgentQuestion question;
    question.id = QStringLiteral("demo:q");
    question.prompt = prompt;
    question.choices = std::move(choices);
    question.approval = std::move(detail);
    return question;
}

AgentChoice allow() {
    return choice("allow", QStringLiteral("Allow"), "allow");
}
AgentChoice allowEdits() {
    return choice("acceptEdits", QStringLiteral("Allow edits for this session"), "acceptEdits");
}
AgentChoice deny() {
    return choice("deny", QStringLiteral("Deny"), "deny");
}

AgentQuestion bash() {
    const QString command =
        QStringLiteral("curl -sSL https://api.github.com/repos/ada/proj/releases/latest | jq -r "
                       "'.assets[] | select(.name | endswith(\".tar.gz\")) | .browser_download_url' > "
                       "release-urls.txt");
    return approval(QStringLiteral("Run this command?"),
                    {QStringLiteral("Bash"),
                     QStringLiteral("List the download links of the latest release"),
                     {{Kind::code, command}}},
                    {allow(),
                     choice("session", QStringLiteral("Allow access to /home/ada/proj for this session"),
                            "addDirectories"),
                     choice("always", QStringLiteral("Always allow curl in this project"), "alwaysCurl"),
                     deny()});
}

AgentQuestion write() {
    return approval(
        QStringLiteral("Create this file?"),
        {QStringLiteral("Write"),
         QStringLiteral("/home/ada/proj/notes.txt"),
         {{Kind::code, QStringLiteral("# Release notes\n"
                                      "\n"
                                      "- The parser accepts tabs in indented blocks.\n"
                                      "- `--quiet` no longer hides errors.\n"
                                      "- Windows paths with spaces work in the config file.\n")}}},
        {allow(), allowEdits(), deny()});
}

AgentQuestion edit() {
    return approval(
        QStringLiteral("Make this edit?"),
        {QStringLiteral("Edit"),
         QStringLiteral("/home/ada/proj/src/parser.cpp"),
         {{Kind::diff, QStringLiteral("@@ -41,7 +41,8 @@ std::optional<Block> Parser::indented()\n"
                                      "     int width = 0;\n"
                                      "     for (QChar c : line) {\n"
                                      "-        if (c != ' ')\n"
                                      "+        if (c == '\\t')\n"
                                      "+            width += tabWidth - width % tabWidth;\n"
                                      "+        else if (c != ' ')\n"
                                      "             break;\n"
                                      "-        ++width;\n"
                                      "... 12 more lines")}}},
        {allow(), allowEdits(), deny()});
}

AgentQuestion webFetch() {
    const QString url = QStringLiteral("http://127.0.0.1:46787/page.html");
    return approval(
        QStringLiteral("Fetch this URL?"),
        {QStringLiteral("WebFetch"),
         url,
         {{Kind::link, url}, {Kind::text, QStringLiteral("Summarize the page")}}},
        {allow(), choice("always", QStringLiteral("Always allow 127.0.0.1 in this project"), "alwaysDomain"),
         deny()});
}

AgentQuestion plan() {
    return approval(
        QStringLiteral("Approve this plan?"),
        {QStringLiteral("ExitPlanMode"),
         QStringLiteral("Tabs in indented blocks"),
         {{Kind::markdown, QStringLiteral("# Plan\n"
                                          "\n"
                                          "Make the parser count a **tab** as a jump to the next tab stop.\n"
                                          "\n"
                                          "1. Read the tab width from the config (`tab_width`, default 4).\n"
                                          "2. Change `Parser::indented()` to advance to the next stop.\n"
                                          "3. Add cases to `parser_test.cpp`:\n"
                                          "   - tabs only\n"
                                          "   - tabs after spaces\n"
                                          "4. Note the change in notes.txt.\n")}}},
        {choice("approve", QStringLiteral("Approve"), "approve"),
         choice("approveEdits", QStringLiteral("Approve and accept edits"), "approveEdits"),
         choice("keepPlanning", QStringLiteral("Keep planning"), "keepPlanning")});
}

AgentQuestion mcp() {
    return approval(
        QStringLiteral("Use this MCP tool?"),
        {QStringLiteral("mcp__github__create_issue"),
         QStringLiteral("github: create_issue"),
         {{Kind::json, QStringLiteral("{\n"
                                      "  \"owner\": \"ada\",\n"
                                      "  \"repo\": \"proj\",\n"
                                      "  \"title\": \"Tabs in indented blocks count as one column\",\n"
                                      "  \"labels\": [\n"
                                      "    \"bug\",\n"
                                      "    \"parser\"\n"
                                      "  ]\n"
                                      "}")}}},
        {allow(),
         choice("always", QStringLiteral("Always allow mcp__github__create_issue in this project"),
                "alwaysTool"),
         deny()});
}

} // namespace

AgentQuestion demoApprovalQuestion(DemoState state) {
    switch (state) {
    case DemoState::approvalBash:
        return bash();
    case DemoState::approvalWrite:
        return write();
    case DemoState::approvalEdit:
        return edit();
    case DemoState::approvalWebFetch:
        return webFetch();
    case DemoState::approvalPlan:
        return plan();
    case DemoState::approvalMcp:
        return mcp();
    case DemoState::off:
    case DemoState::idle:
    case DemoState::working:
    case DemoState::needsInput:
        break;
    }
    return {};
}

} // namespace quorrel
