// SPDX-License-Identifier: MIT
#pragma once

#include "codex/codex_jsonrpc.h"
#include "codex/codex_request_error.h"
#include "codex/jsonrpc_id.h"
#include "model/agent_question.h"
#include "model/answer_map.h"
#include "model/origin.h"
#include "model/pending_agent_request.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace quorrel {

class CodexFileChangeItems;

// A Codex server request that needs a person: a command or file-change approval, or questions asked by a
// tool. Built from the request frame, shown as ordinary agent questions, and turned back into the JSON-RPC
// response once the user has answered.
struct CodexPendingRequest {
    enum class Kind { approval, userInput };

    static inline const QString commandApprovalMethod =
        QStringLiteral("item/commandExecution/requestApproval");
    static inline const QString fileChangeApprovalMethod = QStringLiteral("item/fileChange/requestApproval");
    static inline const QString userInputMethod = QStringLiteral("item/tool/requestUserInput");

    JSONRPCID id; // echoed in the response
    QString method;
    QString threadID;
    QList<AgentQuestion> questions; // at most one for approvals, with its ApprovalDetail
    Kind kind = Kind::approval;
    // Where the Codex daemon that sent it runs.
    Origin origin;

    // The request's key everywhere outside the JSON-RPC layer: "n:<integer>" or "s:<text>" (id.toText()).
    QString requestID() const { return id.toText(); }
    // Its key among the requests of every daemon Quorrel follows: requestID() with the origin's host.
    QString key() const { return idAmongOrigins(requestID(), origin); }

    // As the user sees it, whatever the agent.
    PendingAgentRequest shown() const;

    // Takes in a request frame: `malformed` when it lacks an id, a method or a text "threadId", or when a
    // handled method lacks what it needs; `unsupported` for any other method. An approval's question carries
    // what it would allow; a file-change approval finds its files and diffs in `items` when given.
    static std::variant<CodexPendingRequest, CodexRequestError>
    fromFrame(const CodexJSONRPC& frame, const CodexFileChangeItems* items = nullptr);

    // The questions as they stand on the thread's session. An approval's question id is already its own
    // ("<threadID>:approval:<requestID>"); a user-input question keeps the tool's id here, which another
    // request of the same thread may use too, so on the session it is "<threadID>:input:<requestID>:<index>".
    QList<AgentQuestion> sessionQuestions() const;

    // The "result" object for these answers, or `invalidAnswer` when they do not fit: every user-input
    // question needs at least one answer; an approval needs a first answer equal to one of the offered
    // decisions (later answers are ignored).
    std::variant<JSONValue, CodexRequestError> result(const AnswerMap& answers) const;

    // The complete response message for these answers, and its encoded bytes: {"jsonrpc":"2.0","id":<same id,
    // same kind>,"result":...}.
    std::variant<CodexJSONRPC, CodexRequestError> responseMessage(const AnswerMap& answers) const;
    std::variant<QByteArray, CodexRequestError> response(const AnswerMap& answers) const;

    // The answers used when nobody answered: "decline" for an approval that has a question, nothing for a
    // user-input request (it then gets no response at all). The response built from it is valid only when
    // "decline" was offered.
    std::optional<AnswerMap> declineFallback() const;

    friend bool operator==(const CodexPendingRequest&, const CodexPendingRequest&) = default;
};

QString toText(CodexPendingRequest::Kind kind);

} // namespace quorrel
