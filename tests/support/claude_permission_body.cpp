// SPDX-License-Identifier: MIT
#include "support/claude_permission_body.h"

#include <string>
#include <utility>

namespace quorrel::testing {

using json = nlohmann::json;

// Zero gives an empty questions array. Every question is single choice, and only "Yes" carries a
// description.
json askUserQuestionInput(int questionCount) {
    json questions = json::array();
    for (int i = 0; i < questionCount; ++i) {
        questions.push_back({{"question", "Question " + std::to_string(i) + "?"},
                             {"header", "H"},
                             {"multiSelect", false},
                             {"options", {{{"label", "Yes"}, {"description", "do it"}}, {{"label", "No"}}}}});
    }
    return {{"questions", questions}};
}

json claudePermissionPayload(const QString& sessionID, json toolInput, const char* requestID) {
    json payload = {{"session_id", sessionID.toStdString()},
                    {"cwd", "/home/ada/proj"},
                    {"hook_event_name", "PermissionRequest"},
                    {"tool_name", "AskUserQuestion"},
                    {"tool_input", std::move(toolInput)}};
    // With a null requestID the key is left out entirely rather than set to null.
    if (requestID)
        payload["permission_request_id"] = requestID;
    return payload;
}

QByteArray claudePermissionBody(const QString& sessionID, int questionCount, const char* requestID) {
    // dump() with no indent argument gives the compact one-line JSON text.
    return QByteArray::fromStdString(
        claudePermissionPayload(sessionID, askUserQuestionInput(questionCount), requestID).dump());
}

} // namespace quorrel::testing
