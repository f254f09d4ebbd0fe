// SPDX-License-Identifier: MIT
#include "claude/claude_approval.h"

#include "base/json_members.h"
#include "base/unified_diff.h"
#include "model/approval_text.h"

#include <QRegularExpression>

namespace quorrel {

namespace {

using json = nlohmann::json;
using json_members::stringMember;
using json_members::text;

using approval_text::commandLines;
using approval_text::cutLines;
using approval_text::diffLines;
using approval_text::fileStartLines;
using approval_text::jsonLines;
using approval_text::maxLineLength;
using approval_text::planLines;
using approval_text::shownPath;
using approval_text::subjectLine;

QString member(const json& input, const char* key) {
    const json* value = input.is_object() ? stringMember(input, key) : nullptr;
    return value ? text(*value) : QString();
}

QString where(const std::string& destination) {
    if (destination == "session")
        return QStringLiteral("for this session");
    if (destination == "localSettings")
        return QStringLiteral("in this project");
    return QStringLiteral("in this project's shared settings"); // projectSettings
}

bool offeredDestination(const std::string& destination) {
    return destination == "session" || destination == "localSettings" || destination == "projectSettings";
}

// "curl:*" allows every curl command; "domain:example.com" every fetch from that host.
QString describeRule(const json& rule) {
    const QString tool = member(rule, "toolName");
    const QString content = member(rule, "ruleContent");
    if (tool.isEmpty())
        return {};
    if (content.isEmpty())
        return tool;
    if (tool == QLatin1String("Bash"))
        return content.endsWith(QLatin1String(":*")) ? content.chopped(2) : content;
    if (tool == QLatin1String("WebFetch") && content.startsWith(QLatin1String("domain:")))
        return QStringLiteral("fetches from ") + content.mid(7);
    return tool + QLatin1Char('(') + content + QLatin1Char(')');
}

QString modeName(const QString& mode) {
    if (mode == QLatin1String("acceptEdits"))
        return QStringLiteral("edits");
    return mode + QStringLiteral(" mode");
}

ApprovalBlock block(ApprovalBlock::Kind kind, QString text) {
    return ApprovalBlock{kind, std::move(text)};
}

json wrapped(json decision) {
    return {
        {"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", std::move(decision)}}}};
}

json allowed(const json& toolInput) {
    return {{"behavior", "allow"}, {"updatedInput", toolInput}};
}

json denied(const char* message) {
    return {{"behavior", "deny"}, {"message", message}};
}

} // namespace

QString ClaudeApproval::labelFor(const json& suggestion) {
    if (!suggestion.is_object())
        return {};
    const json* type = stringMember(suggestion, "type");
    const json* destination = stringMember(suggestion, "destination");
    if (!type || !destination || !offeredDestination(destination->get_ref<const std::string&>()))
        return {};
    const std::string& kind = type->get_ref<const std::string&>();
    const std::string& to = destination->get_ref<const std::string&>();
    const bool session = to == "session";
    const QString place = where(to);

    if (kind == "setMode") {
        const QString mode = member(suggestion, "mode");
        if (mode.isEmpty())
            return {};
        return (session ? QStringLiteral("Allow ") : QStringLiteral("Always allow ")) + modeName(mode) +
               QLatin1Char(' ') + place;
    }
    if (kind == "addRules") {
        const json* behavior = stringMember(suggestion, "behavior");
        const auto rules = suggestion.find("rules");
        if (!behavior || behavior->get_ref<const std::string&>() != "allow" || rules == suggestion.end() ||
            !rules->is_array() || rules->empty())
            return {};
        QStringList described;
        for (const json& rule : *rules) {
            const QString one = rule.is_object() ? describeRule(rule) : QString();
            if (one.isEmpty())
                return {};
            described.append(one);
        }
        return (session ? QStringLiteral("Allow ") : QStringLiteral("Always allow ")) +
               described.join(QStringLiteral(", ")) + QLatin1Char(' ') + place;
    }
    if (kind == "addDirectories") {
        const auto directories = suggestion.find("directories");
        if (directories == suggestion.end() || !directories->is_array() || directories->empty())
            return {};
        QStringList names;
        for (const json& directory : *directories) {
            if (!directory.is_string())
                return {};
            names.append(text(directory));
        }
        return (session ? QStringLiteral("Allow access to ") : QStringLiteral("Always allow access to ")) +
               names.join(QStringLiteral(", ")) + QLatin1Char(' ') + place;
    }
    return {}; // removing or replacing rules, or anything newer: left to the terminal
}

ClaudeApproval ClaudeApproval::make(const QString& questionID, const std::string& toolName,
                                    const json& toolInput, const json* suggestions, const QString& cwd) {
    ClaudeApproval approval;
    AgentQuestion& question = approval.question;
    question.id = questionID;
    ApprovalDetail detail;
    detail.tool = QString::fromStdString(toolName);

    const bool plan = toolName == "ExitPlanMode";
    if (toolName == "Bash") {
        const QString command = member(toolInput, "command");
        question.prompt = QStringLiteral("Run this command?");
        detail.subject = subjectLine(command);
        detail.blocks.append(block(ApprovalBlock::Kind::code, cutLines(command, commandLines)));
        if (const QString description = member(toolInput, "description"); !description.isEmpty())
            detail.blocks.append(block(ApprovalBlock::Kind::text, cutLines(description, commandLines)));
    } else if (toolName == "Write") {
        const QString path = shownPath(member(toolInput, "file_path"), cwd);
        question.prompt = QStringLiteral("Write this file?");
        detail.subject = subjectLine(path);
        detail.blocks.append(
            block(ApprovalBlock::Kind::code, cutLines(member(toolInput, "content"), fileStartLines)));
    } else if (toolName == "Edit") {
        const QString path = shownPath(member(toolInput, "file_path"), cwd);
        question.prompt = QStringLiteral("Make this edit?");
        detail.subject = subjectLine(path);
        const QStringList diff =
            unifiedDiff(member(toolInput, "old_string"), member(toolInput, "new_string"));
        detail.blocks.append(
            block(ApprovalBlock::Kind::diff, cutLines(diff.join(QLatin1Char('\n')), diffLines)));
        const json* all =
            toolInput.is_object() ? json_members::presentMember(toolInput, "replace_all") : nullptr;
        if (all && all->is_boolean() && all->get<bool>())
            detail.blocks.append(
                block(ApprovalBlock::Kind::text, QStringLiteral("Every occurrence is replaced.")));
    } else if (toolName == "WebFetch") {
        const QString url = member(toolInput, "url");
        question.prompt = QStringLiteral("Fetch this URL?");
        detail.subject = subjectLine(url);
        detail.blocks.append(block(ApprovalBlock::Kind::link, url.left(maxLineLength * 4)));
        if (const QString prompt = member(toolInput, "prompt"); !prompt.isEmpty())
            detail.blocks.append(block(ApprovalBlock::Kind::text, cutLines(prompt, commandLines)));
    } else if (plan) {
        const QString markdown = member(toolInput, "plan");
        question.prompt = QStringLiteral("Approve this plan?");
        detail.subject = QStringLiteral("Plan");
        for (const QString& line : markdown.split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty()) {
                detail.subject =
                    subjectLine(line.trimmed().remove(QRegularExpression(QStringLiteral("^#+\\s*"))));
                break;
            }
        }
        detail.blocks.append(block(ApprovalBlock::Kind::markdown, cutLines(markdown, planLines)));
    } else {
        // An MCP tool (mcp__<server>__<tool>) or one this version does not know: its name and its input.
        question.prompt = QStringLiteral("Allow %1?").arg(detail.tool);
        detail.subject = subjectLine(detail.tool);
        const std::string indented = toolInput.dump(2, ' ', false, json::error_handler_t::replace);
        detail.blocks.append(
            block(ApprovalBlock::Kind::json, cutLines(QString::fromStdString(indented), jsonLines)));
    }

    const auto choice = [&question](const QString& value, const QString& label) {
        question.choices.append(AgentChoice{question.id + u':' + value, label, std::nullopt, value});
    };
    if (plan) {
        choice(approvePlanChoice, QStringLiteral("Approve"));
        choice(approvePlanAcceptEditsChoice, QStringLiteral("Approve and accept edits"));
        choice(keepPlanningChoice, QStringLiteral("Keep planning"));
    } else {
        choice(allowChoice, QStringLiteral("Allow"));
        if (suggestions && suggestions->is_array()) {
            for (const json& suggestion : *suggestions) {
                const QString label = labelFor(suggestion);
                if (label.isEmpty())
                    continue;
                choice(alwaysChoicePrefix + QString::number(approval.offeredPermissions.size()), label);
                approval.offeredPermissions.append(suggestion);
            }
        }
        choice(denyChoice, QStringLiteral("Deny"));
    }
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
    if (choice == approvePlanAcceptEditsChoice) {
        json decision = allowed(toolInput);
        decision["updatedPermissions"] =
            json::array({{{"type", "setMode"}, {"mode", "acceptEdits"}, {"destination", "session"}}});
        return wrapped(std::move(decision));
    }
    if (choice.startsWith(alwaysChoicePrefix)) {
        bool ok = false;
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
