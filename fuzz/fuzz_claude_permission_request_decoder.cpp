// SPDX-License-Identifier: MIT
#include "claude/claude_permission_request.h"

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

// Besides memory safety, checks the shape of every decoded request. For AskUserQuestion: question and choice
// ids are derived from the request id and the item's index in the payload (so an answer always points back at
// what it answers), and choices carry their label as value. For any other tool: one approval question whose
// choice ids are derived from its value, one "always" choice per offered permission, and every choice's
// decision is a whole decision. Either way the decision built from the answers can always be written out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using quorrel::ClaudePermissionRequest;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = ClaudePermissionRequest::decode(input);
    const auto* request = std::get_if<ClaudePermissionRequest>(&decoded);
    if (!request)
        return 0;
    require(request->toolInput.is_object());
    if (!request->asksQuestions()) {
        require(request->questions.size() == 1);
        const quorrel::AgentQuestion& question = request->questions.first();
        require(question.approval.has_value() && !question.allowsFreeText && !question.isMultiSelect);
        qsizetype always = 0;
        for (const quorrel::AgentChoice& choice : question.choices) {
            require(choice.id == question.id + u':' + choice.value);
            always += choice.value.startsWith(u"always:") ? 1 : 0;
            const nlohmann::json decision = request->response({{question.id, {choice.value}}});
            require(decision.contains("hookSpecificOutput"));
            require(!decision.dump().empty());
        }
        require(always == request->offeredPermissions.size());
        return 0;
    }
    for (qsizetype i = 0; i < request->questions.size(); ++i) {
        const quorrel::AgentQuestion& question = request->questions.at(i);
        require(question.id == request->requestID + u':' + QString::number(i));
        require(question.allowsFreeText);
        qsizetype previousOption = -1;
        for (const quorrel::AgentChoice& choice : question.choices) {
            const QString prefix = question.id + u':';
            require(choice.id.startsWith(prefix));
            bool isNumber = false;
            const qsizetype option = choice.id.mid(prefix.size()).toLongLong(&isNumber);
            require(isNumber && option > previousOption);
            previousOption = option;
            require(choice.value == choice.label);
        }
    }
    const nlohmann::json decision = request->response({});
    const std::string written = decision.dump();
    require(!written.empty());
    return 0;
}
