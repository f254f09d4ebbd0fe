// SPDX-License-Identifier: MIT
#include "codex/codex_pending_request.h"

#include "base/enum_text.h"
#include "codex/codex_approval_detail.h"

#include <algorithm>

namespace quorrel {

namespace {

// The prompt for file-change approvals, and for command approvals whose params carry neither a
// command nor a reason text.
const QString approvalPromptFallback = QStringLiteral("Approve requested changes?");
const QString runCommandPrompt = QStringLiteral("Run this command?");

// The decisions the protocol defines for a file-change approval, for the app-server sends none with it.
const QStringList fileChangeDecisions = {QStringLiteral("accept"), QStringLiteral("decline")};

// The same text fills three of the choice's four fields, among them value, which result compares
// approval answers against.
AgentChoice choiceNamed(const QString& text, std::optional<QString> description = std::nullopt) {
    return AgentChoice{text, text, std::move(description), text};
}

// Nothing when the entry lacks an id or question text, or when any option lacks a label; fromFrame
// then rejects the whole request.
std::optional<AgentQuestion> userInputQuestion(const JSONValue& element) {
    const std::optional<QString> id = textMember(element, "id");
    const std::optional<QString> prompt = textMember(element, "question");
    if (!id || !prompt)
        return std::nullopt;
    AgentQuestion question;
    question.id = *id;
    question.prompt = *prompt;
    if (const JSONValue* options = arrayMember(element, "options")) {
        for (const JSONValue& option : *options) {
            const std::optional<QString> label = textMember(option, "label");
            if (!label)
                return std::nullopt;
            question.choices.append(choiceNamed(*label, textMember(option, "description")));
        }
    }
    // An entry whose options array is empty or absent still takes typed text, since it offers
    // nothing to pick.
    question.allowsFreeText = boolMember(element, "isOther").value_or(false) || question.choices.isEmpty();
    question.isMultiSelect = false;
    return question;
}

// Builds the single question of an approval request; `items` is passed only to the file-change
// detail.
AgentQuestion approvalQuestion(const CodexPendingRequest& request, const JSONValue& params,
                               const CodexFileChangeItems* items) {
    const bool fileChange = request.method == CodexPendingRequest::fileChangeApprovalMethod;
    AgentQuestion question;
    // One id per request: two approvals may wait in one thread at once, and answering one must leave the
    // other's question standing.
    question.id = request.threadID + QStringLiteral(":approval:") + request.requestID();
    // The card's detail shows the command, the files and the reason; the prompt only asks.
    if (fileChange)
        question.prompt = approvalPromptFallback;
    else if (textMember(params, "command"))
        question.prompt = runCommandPrompt;
    else
        question.prompt = textMember(params, "reason").value_or(approvalPromptFallback);
    question.approval = fileChange ? codex_approval_detail::fileChange(request.threadID, params, items)
                                   : codex_approval_detail::command(params);
    // When params carry an availableDecisions array its plain strings are the only choices, even
    // for a file change; the fixed accept/decline pair is used only for a file change without one.
    if (const JSONValue* decisions = arrayMember(params, "availableDecisions")) {
        // Command approvals mix plain decisions with object ones (an exec-policy amendment); only the plain
        // ones can be offered as a choice.
        for (const JSONValue& decision : *decisions) {
            if (decision.is_string())
                question.choices.append(choiceNamed(json_members::text(decision)));
        }
    } else if (fileChange) {
        for (const QString& decision : fileChangeDecisions)
            question.choices.append(choiceNamed(decision));
    }
    // Approvals are answered only by picking an offered choice; result rejects any other text.
    question.allowsFreeText = false;
    question.isMultiSelect = false;
    return question;
}

} // namespace

// id, method and params.threadId are checked first, so a request missing any of them is malformed
// even when its method would also be unsupported.
std::variant<CodexPendingRequest, CodexRequestError>
CodexPendingRequest::fromFrame(const CodexJSONRPC& frame, const CodexFileChangeItems* items) {
    if (!frame.id || !frame.method)
        return CodexRequestError::malformed;
    const JSONValue& params = frame.paramsObject();
    const std::optional<QString> threadID = textMember(params, "threadId");
    if (!threadID)
        return CodexRequestError::malformed;

    CodexPendingRequest request;
    request.id = *frame.id;
    request.method = *frame.method;
    request.threadID = *threadID;

    // An empty questions array is accepted and yields a user-input request with no questions,
    // which result then answers with an empty object.
    if (request.method == userInputMethod) {
        const JSONValue* questions = arrayMember(params, "questions");
        if (!questions)
            return CodexRequestError::malformed;
        for (const JSONValue& element : *questions) {
            std::optional<AgentQuestion> question = userInputQuestion(element);
            if (!question)
                return CodexRequestError::malformed;
            request.questions.append(std::move(*question));
        }
        request.kind = Kind::userInput;
        return request;
    }
    if (request.method == commandApprovalMethod || request.method == fileChangeApprovalMethod) {
        request.questions.append(approvalQuestion(request, params, items));
        request.kind = Kind::approval;
        return request;
    }
    // A well-formed request with any other method is unsupported rather than malformed.
    return CodexRequestError::unsupported;
}

// Stored user-input questions keep their protocol ids, which result looks answers up by; these
// copies get ids unique in the session, ending in ":input:", the request id and the index, so the
// third question ends in ":2". Approval ids are left as they are.
QList<AgentQuestion> CodexPendingRequest::sessionQuestions() const {
    if (kind != Kind::userInput)
        return questions;
    QList<AgentQuestion> onSession = questions;
    for (qsizetype i = 0; i < onSession.size(); ++i)
        onSession[i].id =
            threadID + QStringLiteral(":input:") + requestID() + QLatin1Char(':') + QString::number(i);
    return onSession;
}

// User input: every question needs at least one answer, sent as {"answers":{<question
// id>:{"answers":[...]}}}, and one unanswered question fails the whole response. Approval: only
// the first answer to the single question counts, giving {"decision":<value>}.
std::variant<JSONValue, CodexRequestError> CodexPendingRequest::result(const AnswerMap& answers) const {
    if (kind == Kind::userInput) {
        JSONValue byQuestion = JSONValue::object();
        for (const AgentQuestion& question : questions) {
            const auto it = answers.constFind(question.id);
            if (it == answers.cend() || it->isEmpty())
                return CodexRequestError::invalidAnswer;
            JSONValue values = JSONValue::array();
            for (const QString& value : *it)
                values.push_back(value.toStdString());
            byQuestion[question.id.toStdString()] = JSONValue{{"answers", std::move(values)}};
        }
        return JSONValue{{"answers", std::move(byQuestion)}};
    }

    // An approval always gets its question from fromFrame; this guards a request built some other
    // way.
    if (questions.isEmpty())
        return CodexRequestError::invalidAnswer;
    const AgentQuestion& question = questions.first();
    const auto it = answers.constFind(question.id);
    if (it == answers.cend() || it->isEmpty())
        return CodexRequestError::invalidAnswer;
    const QString& decision = it->first();
    // The comparison is exact: with choices accept and decline, the answer "Accept" is refused.
    const bool offered = std::any_of(question.choices.cbegin(), question.choices.cend(),
                                     [&](const AgentChoice& choice) { return choice.value == decision; });
    if (!offered)
        return CodexRequestError::invalidAnswer;
    return JSONValue{{"decision", decision.toStdString()}};
}

std::variant<CodexJSONRPC, CodexRequestError>
CodexPendingRequest::responseMessage(const AnswerMap& answers) const {
    std::variant<JSONValue, CodexRequestError> built = result(answers);
    if (const CodexRequestError* error = std::get_if<CodexRequestError>(&built))
        return *error;
    // The response echoes the request's id so the peer can pair it with its request; method stays
    // unset, which makes it a response.
    CodexJSONRPC message;
    message.jsonrpc = QStringLiteral("2.0");
    message.id = id;
    message.result = std::move(std::get<JSONValue>(built));
    return message;
}

std::variant<QByteArray, CodexRequestError> CodexPendingRequest::response(const AnswerMap& answers) const {
    std::variant<CodexJSONRPC, CodexRequestError> message = responseMessage(answers);
    if (const CodexRequestError* error = std::get_if<CodexRequestError>(&message))
        return *error;
    return std::get<CodexJSONRPC>(message).encode();
}

// User-input requests have no automatic answer. The decline is keyed by the approval question's
// id, so result accepts it only when "decline" is among the offered choices.
std::optional<AnswerMap> CodexPendingRequest::declineFallback() const {
    if (kind != Kind::approval || questions.isEmpty())
        return std::nullopt;
    return AnswerMap{{questions.first().id, {QStringLiteral("decline")}}};
}

// Carries the questions with their stored ids, not the ids that sessionQuestions gives them.
PendingAgentRequest CodexPendingRequest::shown() const {
    return PendingAgentRequest{key(),     AgentKind::codex, displayName(AgentKind::codex),
                               questions, origin,           threadID};
}

QString toText(CodexPendingRequest::Kind kind) {
    static constexpr EnumText<CodexPendingRequest::Kind> kindTexts[] = {
        {CodexPendingRequest::Kind::approval, "approval"},
        {CodexPendingRequest::Kind::userInput, "userInput"},
    };
    // Compile-time check of the table's rows through hasRowForEveryValue.
    static_assert(hasRowForEveryValue(kindTexts));
    return textOf(kindTexts, kind);
}

} // namespace quorrel
