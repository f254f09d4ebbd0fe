// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_question.h"
#include "model/answer_map.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <variant>

namespace quorrel {

// Why a body posted to the permission endpoint could not become a request.
enum class ClaudePermissionError {
    invalid,     // an AskUserQuestion request, but one of its questions has no text
    notQuestion, // valid JSON, but not an AskUserQuestion permission request of the expected shape
    notJSON,     // not JSON at all
};

// A question-asking permission request from Claude Code's AskUserQuestion tool, waiting for the user's
// answer.
struct ClaudePermissionRequest {
    QString sessionID;
    QString requestID; // Claude Code sends none, so it is usually one we generated
    QList<AgentQuestion> questions;
    // Claude Code only accepts an answer that repeats the tool's whole input (its schema requires
    // "questions"), so the input is kept exactly as received and sent back with the answers added.
    nlohmann::json toolInput = nlohmann::json::object();

    // A parsed body, which can therefore not be ClaudePermissionError::notJSON.
    static std::variant<ClaudePermissionRequest, ClaudePermissionError> fromJson(const nlohmann::json& root);
    static std::variant<ClaudePermissionRequest, ClaudePermissionError> decode(const QByteArray& body);

    // The decision that makes the user's answers the tool's answers. Claude Code takes one string per
    // question, keyed by the question's text: the first value of a single-select question ("" when
    // unanswered), the values of a multi-select question joined with ", ". Answers under unknown question ids
    // are ignored.
    nlohmann::json response(const AnswerMap& answers) const;

    // "No decision": Claude Code asks the question in its own terminal instead. Anything that claims a
    // decision but is not a valid one would log a hook error there, so this is the empty object.
    static nlohmann::json safeFallback();
    static QByteArray fallbackBytes();

    friend bool operator==(const ClaudePermissionRequest&, const ClaudePermissionRequest&) = default;
};

} // namespace quorrel
