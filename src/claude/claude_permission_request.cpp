// SPDX-License-Identifier: MIT
#include "claude/claude_permission_request.h"

#include "claude/claude_approval.h"

#include "base/json_members.h"
#include "base/json_nesting.h"

#include <QUuid>

namespace quorrel {

namespace {

using json = nlohmann::json;

using json_members::stringMember;
using json_members::text;

// True only when the value is an array and every element is an object. An empty array therefore
// passes, and yields a request with no questions.
bool isArrayOfObjects(const json& value) {
    if (!value.is_array())
        return false;
    for (const json& item : value) {
        if (!item.is_object())
            return false;
    }
    return true;
}

} // namespace

// The nesting depth is checked before parsing, so deeply nested input is refused before a
// recursive parse. The parse itself does not throw, and its failure is reported as notJSON.
std::variant<ClaudePermissionRequest, ClaudePermissionError>
ClaudePermissionRequest::decode(const QByteArray& body) {
    if (!jsonNestingWithin(body))
        return ClaudePermissionError::notJSON; // too deep to copy or print safely
    const json root = json::parse(body.cbegin(), body.cend(), nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded())
        return ClaudePermissionError::notJSON;
    return fromJson(root);
}

// Requires an object with a string session_id, a non-empty string tool_name and an object
// tool_input. Any gap yields notQuestion, not invalid.
std::variant<ClaudePermissionRequest, ClaudePermissionError>
ClaudePermissionRequest::fromJson(const json& root) {
    if (!root.is_object())
        return ClaudePermissionError::notQuestion;
    const json* sessionID = stringMember(root, "session_id");
    if (!sessionID)
        return ClaudePermissionError::notQuestion;
    const json* toolName = stringMember(root, "tool_name");
    if (!toolName || toolName->get_ref<const std::string&>().empty())
        return ClaudePermissionError::notQuestion;
    const auto toolInput = root.find("tool_input");
    if (toolInput == root.end() || !toolInput->is_object())
        return ClaudePermissionError::notQuestion;

    ClaudePermissionRequest request;
    request.sessionID = text(*sessionID);
    request.toolName = text(*toolName);
    if (const json* agentID = stringMember(root, "agent_id"))
        request.agentID = text(*agentID);
    // Uses the request id the payload gives when there is one. Otherwise it generates an uppercase
    // UUID without braces, which then prefixes every question and choice id.
    if (const json* requestID = stringMember(root, "permission_request_id"))
        request.requestID = text(*requestID);
    else
        request.requestID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.toolInput = *toolInput;

    // Any tool other than AskUserQuestion becomes a single approval question with id requestID +
    // ":0". Absent permission_suggestions are passed as nullptr and an absent cwd as an empty
    // string.
    if (!request.asksQuestions()) {
        const json* cwd = stringMember(root, "cwd");
        const auto suggestions = root.find("permission_suggestions");
        ClaudeApproval approval = ClaudeApproval::make(
            request.requestID + QStringLiteral(":0"), toolName->get_ref<const std::string&>(), *toolInput,
            suggestions == root.end() ? nullptr : &*suggestions, cwd ? text(*cwd) : QString());
        request.questions = {std::move(approval.question)};
        request.offeredPermissions = std::move(approval.offeredPermissions);
        return request;
    }

    // AskUserQuestion needs a "questions" array of objects, otherwise the result is notQuestion. A
    // single question without a string "question" makes the whole request invalid.
    const auto questions = toolInput->find("questions");
    if (questions == toolInput->end() || !isArrayOfObjects(*questions))
        return ClaudePermissionError::notQuestion;

    request.questions.reserve(qsizetype(questions->size()));
    qsizetype questionIndex = 0;
    for (const json& item : *questions) {
        const json* prompt = stringMember(item, "question");
        if (!prompt)
            return ClaudePermissionError::invalid;

        AgentQuestion question;
        // Question ids are the request id plus the position, for example "ABC:0" and "ABC:1".
        // response later looks answers up under these ids.
        question.id = request.requestID + u':' + QString::number(questionIndex);
        question.prompt = text(*prompt);
        question.allowsFreeText = true;
        const auto multiSelect = item.find("multiSelect");
        // Multi-select only when "multiSelect" is the boolean true. A missing flag, or one of
        // another type such as "true" as a string, gives single-select.
        question.isMultiSelect =
            multiSelect != item.end() && multiSelect->is_boolean() && multiSelect->get<bool>();

        const auto options = item.find("options");
        if (options != item.end() && options->is_array()) {
            // Skipped options keep their index, so a choice id always points at the option it came from.
            qsizetype optionIndex = 0;
            for (const json& option : *options) {
                // An option that is not an object, or that has no string label, adds no choice but
                // still consumes its index. So options [x, {label:"B"}] give only choice
                // "ABC:0:1".
                const json* label = option.is_object() ? stringMember(option, "label") : nullptr;
                if (label) {
                    AgentChoice choice;
                    choice.id = question.id + u':' + QString::number(optionIndex);
                    choice.label = text(*label);
                    choice.value = choice.label;
                    if (const json* description = stringMember(option, "description"))
                        choice.description = text(*description);
                    question.choices.append(std::move(choice));
                }
                ++optionIndex;
            }
        }
        request.questions.append(std::move(question));
        ++questionIndex;
    }
    return request;
}

json ClaudePermissionRequest::response(const AnswerMap& answers) const {
    if (!asksQuestions()) {
        // Approval: only the first question's first chosen value counts, and it is empty when
        // nothing was chosen. A null decision from ClaudeApproval is replaced by the fallback.
        const QStringList chosen = questions.isEmpty() ? QStringList() : answers.value(questions.first().id);
        json decision = ClaudeApproval::decision(chosen.value(0), toolInput, offeredPermissions);
        return decision.is_null() ? safeFallback() : decision;
    }
    json answerTexts = json::object();
    for (const AgentQuestion& question : questions) {
        const QStringList values = answers.value(question.id);
        QString answer;
        if (question.isMultiSelect)
            answer = values.join(QStringLiteral(", "));
        else if (!values.isEmpty())
            answer = values.first();
        // A later question with the same text replaces the earlier answer: Claude Code keys answers by text.
        answerTexts[question.prompt.toStdString()] = answer.toStdString();
    }

    // The whole received input is sent back with "answers" added or overwritten. A non-object
    // input is replaced by an empty object so that the key can be set.
    json updatedInput = toolInput.is_object() ? toolInput : json::object();
    updatedInput["answers"] = std::move(answerTexts);
    return {{"hookSpecificOutput",
             {{"hookEventName", "PermissionRequest"},
              {"decision", {{"behavior", "allow"}, {"updatedInput", std::move(updatedInput)}}}}}};
}

json ClaudePermissionRequest::safeFallback() {
    return json::object();
}

QByteArray ClaudePermissionRequest::fallbackBytes() {
    return QByteArrayLiteral("{}");
}

// The user-facing form takes its id from requestID, which is why the answering side and the
// registry key agree.
PendingAgentRequest ClaudePermissionRequest::shown() const {
    return PendingAgentRequest{
        requestID, AgentKind::claudeCode, displayName(AgentKind::claudeCode), questions, origin, sessionID};
}

} // namespace quorrel
