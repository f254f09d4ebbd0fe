// SPDX-License-Identifier: MIT
#pragma once

// Claude Code PermissionRequest payloads for AskUserQuestion, as the permission hook script posts them.

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

namespace quorrel::testing {

// The tool input of an AskUserQuestion call with `questionCount` single-choice questions "Question 0?",
// "Question 1?", ..., each with header "H" and the options "Yes" (described "do it") and "No".
nlohmann::json askUserQuestionInput(int questionCount);

// The hook payload for session `sessionID` in /home/ada/proj with `toolInput`; with `requestID`, also a
// permission_request_id.
nlohmann::json claudePermissionPayload(const QString& sessionID, nlohmann::json toolInput,
                                       const char* requestID = nullptr);

// claudePermissionPayload() with askUserQuestionInput(questionCount), as compact JSON text.
QByteArray claudePermissionBody(const QString& sessionID, int questionCount = 1,
                                const char* requestID = nullptr);

} // namespace quorrel::testing
