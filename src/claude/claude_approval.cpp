// SPDX-License-Identifier: MIT
#include "claude/claude_approval.h"

#include "base/json_members.h"
#include "base/unified_diff.h"
#include "base/visible_text.h"
#include "model/approval_text.h"

#include <QRegularExpression>

namespace quorrel {

namespace {

using json = nlohmann::json;
using json_members::stringMember;
using json_members::text;

using approval_text::blockText;
using approval_text::maxSubjectLength;
using approval_text::middleCut;
using approval_text::shownPath;
using approval_text::subjectLine;
using Lines = VisibleText::Lines;

// Empty when the input is not an object or stringMember finds no such member, so callers treat a
// missing value as empty text.
QString member(const json& input, const char* key) {
    const json* value = input.is_object() ? stringMember(input, key) : nullptr;
    return value ? text(*value) : QString();
}

// Only these three destinations become choices. Any other, such as userSettings, makes labelFor
// return empty.
bool offeredDestination(const std::string& destination) {
    return destination == "session" || destination == "localSettings" || destination == "projectSettings";
}

// Where a suggestion keeps its effect, as the end of a choice's label: the session's memory, this project's
// own settings (.claude/settings.local.json) or the project's shared ones (.claude/settings.json).
QString where(const std::string& destination) {
    if (destination == "session")
        return QStringLiteral("this session");
    if (destination == "localSettings")
        return QStringLiteral("in this project");
    // Any other destination also lands here, but labelFor only calls this after offeredDestination
    // has accepted it.
    return QStringLiteral("in this project's shared settings"); // projectSettings
}

// "curl:*" allows every curl command; "domain:example.com" every fetch from that host.
QString describeRule(const json& rule, VisibleText& visible) {
    // For Bash, "npm test:*" reads "npm test commands" and "ls" reads "the command ls". For
    // WebFetch, "domain:example.com" reads "fetches from example.com". Read with "/tmp/x" reads
    // "Read(/tmp/x)".
    const QString tool = visible(member(rule, "toolName"), Lines::escape);
    const QString content = visible(member(rule, "ruleContent"), Lines::escape);
    // A rule without a tool name describes nothing, and the empty result makes labelFor drop the
    // whole suggestion.
    if (tool.isEmpty())
        return {};
    if (content.isEmpty())
        return tool;
    if (tool == QLatin1String("Bash"))
        return content.endsWith(QLatin1String(":*")) ? content.chopped(2) + QStringLiteral(" commands")
                                                     : QStringLiteral("the command ") + content;
    if (tool == QLatin1String("WebFetch") && content.startsWith(QLatin1String("domain:")))
        return QStringLiteral("fetches from ") + content.mid(7);
    return tool + QLatin1Char('(') + content + QLatin1Char(')');
}

// A permission mode as what it does: a mode holds for every later call, not only this one.
QString modeChange(const QString& mode) {
    // Modes not listed are named as they stand: "plan" reads "switch to plan mode".
    if (mode == QLatin1String("acceptEdits"))
        return QStringLiteral("accept every edit");
    if (mode == QLatin1String("bypassPermissions"))
        return QStringLiteral("allow everything without asking");
    return QStringLiteral("switch to ") + mode + QStringLiteral(" mode");
}

// A file an approval writes: the subject shows where it lands (shortened in the middle, never at its end);
// a path that reads otherwise ("src/../../../.bashrc") shows both forms, and one outside the session's folder
// is a warning.
void describeFile(const QString& path, const QString& cwd, VisibleText& visible, ApprovalDetail& detail,
                  QList<ApprovalBlock>& warnings, QList<ApprovalBlock>& blocks) {
    const approval_text::ShownPath shown = shownPath(path, cwd);
    const QString whole = visible(shown.shown, Lines::escape);
    // Only the subject is cut. The full form stays visible through the File line below.
    detail.subject = middleCut(whole, maxSubjectLength);
    if (shown.outside)
        warnings.append({ApprovalBlock::Kind::warning,
                         QStringLiteral("Warning: the file is outside this session's folder, ") +
                             visible(cwd, Lines::escape)});
    // The File line appears when the given path reads differently from where it lands, or when the
    // subject was shortened, so the whole target is always shown somewhere.
    if (shown.differs || detail.subject != whole) {
        QString line = QStringLiteral("File: ") + visible(shown.target, Lines::escape);
        if (shown.differs)
            line += QStringLiteral("\nGiven as: ") + visible(path, Lines::escape);
        blocks.append({ApprovalBlock::Kind::text, line});
    }
}

ApprovalBlock block(ApprovalBlock::Kind kind, QString text) {
    return ApprovalBlock{kind, std::move(text)};
}

// Every decision is sent inside this envelope: hookSpecificOutput, with hookEventName
// PermissionRequest and the decision.
json wrapped(json decision) {
    return {
        {"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", std::move(decision)}}}};
}

// The tool's input goes back unchanged as updatedInput.
json allowed(const json& toolInput) {
    return {{"behavior", "allow"}, {"updatedInput", toolInput}};
}

json denied(const char* message) {
    return {{"behavior", "deny"}, {"message", message}};
}

} // namespace

QString ClaudeApproval::labelFor(const json& suggestion, VisibleText& visible) {
    if (!suggestion.is_object())
        return {};
    const json* type = stringMember(suggestion, "type");
    const json* destination = stringMember(suggestion, "destination");
    // Both type and destination must be strings, and the destination must be one that is offered;
    // otherwise the suggestion gets no choice.
    if (!type || !destination || !offeredDestination(destination->get_ref<const std::string&>()))
        return {};
    const std::string& kind = type->get_ref<const std::string&>();
    const std::string& to = destination->get_ref<const std::string&>();
    // A session choice drops "always", since it ends with the session.
    const bool session = to == "session";
    // Every such choice also allows the call on the card, so each label starts with that.
    const QString allow = QStringLiteral("Allow, and ");

    if (kind == "setMode") {
        const QString mode = visible(member(suggestion, "mode"), Lines::escape);
        if (mode.isEmpty())
            return {};
        // Mode acceptEdits with destination localSettings reads "Allow, and always accept every
        // edit in this project".
        return allow + (session ? QString() : QStringLiteral("always ")) + modeChange(mode) +
               QLatin1Char(' ') + where(to);
    }
    if (kind == "addRules") {
        const json* behavior = stringMember(suggestion, "behavior");
        const auto rules = suggestion.find("rules");
        // Only suggestions that allow are shown. Ones with a missing, non-array or empty rules
        // list get no label.
        if (!behavior || behavior->get_ref<const std::string&>() != "allow" || rules == suggestion.end() ||
            !rules->is_array() || rules->empty())
            return {};
        QStringList described;
        for (const json& rule : *rules) {
            const QString one = rule.is_object() ? describeRule(rule, visible) : QString();
            // One rule that cannot be described drops the whole suggestion, so a label never shows
            // less than the decision would send.
            if (one.isEmpty())
                return {};
            described.append(one);
        }
        // A session suggestion with the Bash rule "git log:*" reads "Allow, and don't ask again
        // for git log commands this session".
        return allow + QStringLiteral("don't ask again for ") + described.join(QStringLiteral(", ")) +
               QLatin1Char(' ') + where(to);
    }
    if (kind == "addDirectories") {
        const auto directories = suggestion.find("directories");
        if (directories == suggestion.end() || !directories->is_array() || directories->empty())
            return {};
        QStringList names;
        for (const json& directory : *directories) {
            // A directory that is not a string drops the whole suggestion.
            if (!directory.is_string())
                return {};
            names.append(visible(text(directory), Lines::escape));
        }
        // ["/tmp/a"] for the session reads "Allow, and allow access to /tmp/a for this session".
        // For projectSettings it reads "Allow, and always allow access to /tmp/a in this project's
        // shared settings".
        return allow +
               (session ? QStringLiteral("allow access to ") : QStringLiteral("always allow access to ")) +
               names.join(QStringLiteral(", ")) + (session ? QStringLiteral(" for ") : QStringLiteral(" ")) +
               where(to);
    }
    return {}; // removing or replacing rules, or anything newer: left to the terminal
}

// One VisibleText escapes every piece of shown text, choice labels included, so the single
// escaping warning below covers the whole card.
ClaudeApproval ClaudeApproval::make(const QString& questionID, const std::string& toolName,
                                    const json& toolInput, const json* suggestions, const QString& cwd) {
    ClaudeApproval approval;
    AgentQuestion& question = approval.question;
    question.id = questionID;
    ApprovalDetail detail;
    VisibleText visible;
    QList<ApprovalBlock> warnings;
    QList<ApprovalBlock> blocks;
    detail.tool = visible(QString::fromStdString(toolName), Lines::escape);

    // ExitPlanMode gets its own choices further down, not Allow/Deny, so the flag is kept.
    const bool plan = toolName == "ExitPlanMode";
    if (toolName == "Bash") {
        const QString command = visible(blockText(member(toolInput, "command")));
        question.prompt = QStringLiteral("Run this command?");
        detail.subject = subjectLine(command);
        blocks.append(block(ApprovalBlock::Kind::code, command));
        if (const QString description = member(toolInput, "description"); !description.isEmpty())
            blocks.append(block(ApprovalBlock::Kind::text, visible(blockText(description))));
    } else if (toolName == "Write") {
        question.prompt = QStringLiteral("Write this file?");
        describeFile(member(toolInput, "file_path"), cwd, visible, detail, warnings, blocks);
        blocks.append(block(ApprovalBlock::Kind::code, visible(blockText(member(toolInput, "content")))));
    } else if (toolName == "Edit") {
        question.prompt = QStringLiteral("Make this edit?");
        describeFile(member(toolInput, "file_path"), cwd, visible, detail, warnings, blocks);
        const QStringList diff =
            unifiedDiff(member(toolInput, "old_string"), member(toolInput, "new_string"));
        blocks.append(block(ApprovalBlock::Kind::diff, visible(diff.join(QLatin1Char('\n')))));
        // replace_all adds its note only when it is present as the boolean true.
        const json* all =
            toolInput.is_object() ? json_members::presentMember(toolInput, "replace_all") : nullptr;
        if (all && all->is_boolean() && all->get<bool>())
            blocks.append(block(ApprovalBlock::Kind::text, QStringLiteral("Every occurrence is replaced.")));
    } else if (toolName == "WebFetch") {
        const QString url = visible(member(toolInput, "url"), Lines::escape);
        question.prompt = QStringLiteral("Fetch this URL?");
        detail.subject = subjectLine(url);
        blocks.append(block(ApprovalBlock::Kind::link, url));
        if (const QString prompt = member(toolInput, "prompt"); !prompt.isEmpty())
            blocks.append(block(ApprovalBlock::Kind::text, visible(blockText(prompt))));
    } else if (plan) {
        const QString markdown = visible(blockText(member(toolInput, "plan")));
        question.prompt = QStringLiteral("Approve this plan?");
        detail.subject = QStringLiteral("Plan");
        // The subject is the plan's first non-blank line with leading '#' marks and spaces
        // removed: "## Step one" becomes "Step one". A plan with no such line keeps "Plan".
        for (const QString& line : markdown.split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty()) {
                detail.subject =
                    subjectLine(line.trimmed().remove(QRegularExpression(QStringLiteral("^#+\\s*"))));
                break;
            }
        }
        blocks.append(block(ApprovalBlock::Kind::markdown, markdown));
    } else {
        // An MCP tool (mcp__<server>__<tool>) or one this version does not know: its name and its input.
        question.prompt = QStringLiteral("Allow %1?").arg(detail.tool);
        detail.subject = subjectLine(detail.tool);
        // Indented by two spaces. The replace handler turns invalid UTF-8 into replacement
        // characters instead of throwing.
        const std::string indented = toolInput.dump(2, ' ', false, json::error_handler_t::replace);
        blocks.append(block(ApprovalBlock::Kind::json, visible(QString::fromStdString(indented))));
    }

    // A choice's id is the question id, a colon and the value. The value alone is what decision
    // later receives.
    const auto choice = [&question](const QString& value, const QString& label) {
        question.choices.append(AgentChoice{question.id + u':' + value, label, std::nullopt, value});
    };
    if (plan) {
        choice(approvePlanChoice, QStringLiteral("Approve"));
        choice(approvePlanAcceptEditsChoice, QStringLiteral("Approve, and accept every edit this session"));
        choice(keepPlanningChoice, QStringLiteral("Keep planning"));
    } else {
        choice(allowChoice, QStringLiteral("Allow"));
        if (suggestions && suggestions->is_array()) {
            for (const json& suggestion : *suggestions) {
                const QString label = labelFor(suggestion, visible);
                if (label.isEmpty())
                    continue;
                // The number is the count of suggestions offered so far, so skipped suggestions
                // take no number. "always:n" then matches position n of offeredPermissions.
                choice(alwaysChoicePrefix + QString::number(approval.offeredPermissions.size()), label);
                approval.offeredPermissions.append(suggestion);
            }
        }
        choice(denyChoice, QStringLiteral("Deny"));
    }
    // Prepended, so the escaping warning comes before any path warning and before the content.
    if (visible.anyEscaped())
        warnings.prepend(block(ApprovalBlock::Kind::warning, visible.warning()));
    detail.blocks = warnings + blocks;
    question.approval = std::move(detail);
    return approval;
}

json ClaudeApproval::decision(const QString& choice, const json& toolInput,
                              const QList<json>& offeredPermissions) {
    if (choice == allowChoice || choice == approvePlanChoice)
        return wrapped(allowed(toolInput));
    if (choice == denyChoice)
        return wrapped(denied(deniedMessage));
    if (choice == keepPlanningChoice)
        return wrapped(denied(keepPlanningMessage));
    // Approving with accept-edits also sends a session-long setMode to acceptEdits.
    if (choice == approvePlanAcceptEditsChoice) {
        json decision = allowed(toolInput);
        decision["updatedPermissions"] =
            json::array({{{"type", "setMode"}, {"mode", "acceptEdits"}, {"destination", "session"}}});
        return wrapped(std::move(decision));
    }
    if (choice.startsWith(alwaysChoicePrefix)) {
        bool ok = false;
        // A non-number after the prefix fails toLongLong, and an index outside the offered list is
        // rejected too; both give null like an unknown choice.
        const qsizetype index = choice.mid(alwaysChoicePrefix.size()).toLongLong(&ok);
        if (!ok || index < 0 || index >= offeredPermissions.size())
            return nullptr;
        json decision = allowed(toolInput);
        decision["updatedPermissions"] = json::array({offeredPermissions[index]});
        return wrapped(std::move(decision));
    }
    return nullptr;
}

} // namespace quorrel
