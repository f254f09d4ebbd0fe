// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_question.h"
#include "model/answer_map.h"
#include "model/origin.h"
#include "model/pending_agent_request.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

namespace quorrel {

// Why a body posted to the permission endpoint could not become a request.
enum class ClaudePermissionError {
    invalid,     // an AskUserQuestion request, but one of its questions has no text
    notQuestion, // valid JSON, but not a permission request of the expected shape (no session, tool or input)
    notJSON,     // not JSON at all
};

// A Claude Code permission prompt waiting for the user: the questions of its AskUserQuestion tool, or the one
// question whether to allow another tool's call (a command, an edit, a fetch, a plan, an MCP tool).
struct ClaudePermissionRequest {
    static inline const QString askUserQuestionTool = QStringLiteral("AskUserQuestion");

    QString sessionID;
    QString requestID; // Claude Code sends none, so it is usually one we generated
    QString toolName = askUserQuestionTool;
    // Set for a subagent's prompt; the session is then its parent's.
    std::optional<QString> agentID;
    // The agent's process, when the hook said which it is (not part of the payload).
    std::optional<qint32> agentPid;
    QList<AgentQuestion> questions;
    // Claude Code only accepts an answer that repeats the tool's whole input (its schema requires it for
    // AskUserQuestion and plans), so the input is kept exactly as received and sent back.
    nlohmann::json toolInput = nlohmann::json::object();
    // The permission suggestions offered as "always" choices, in choice order.
    QList<nlohmann::json> offeredPermissions;
    // Where the hook that posted it runs.
    Origin origin;

    bool asksQuestions() const { return toolName == askUserQuestionTool; }

    // As the user sees it, whatever the agent.
    PendingAgentRequest shown() const;

    // A parsed body, which can therefore not be ClaudePermissionError::notJSON.
    static std::variant<ClaudePermissionRequest, ClaudePermissionError> fromJson(const nlohmann::json& root);
    static std::variant<ClaudePermissionRequest, ClaudePermissionError> decode(const QByteArray& body);

    // The decision that makes the user's answers the tool's answers. Claude Code takes one string per
    // question, keyed by the question's text: the first value of a single-select question ("" when
    // unanswered), the values of a multi-select question joined with ", ". Answers under unknown question ids
    // are ignored. For another tool, the decision of the chosen choice; the fallback when none was chosen.
    nlohmann::json response(const AnswerMap& answers) const;

    // "No decision": Claude Code asks the question in its own terminal instead. Anything that claims a
    // decision but is not a valid one would log a hook error there, so this is the empty object.
    static nlohmann::json safeFallback();
    static QByteArray fallbackBytes();

    friend bool operator==(const ClaudePermissionRequest&, const ClaudePermissionRequest&) = default;
};

} // namespace quorrel
