// SPDX-License-Identifier: MIT
// Over 400 lines: one test program per class; most of it is the tables of captured server requests and the
// answers each must produce.
#include "captured_frames.h"
#include "codex/codex_file_change_items.h"
#include "codex/codex_pending_request.h"

#include <QTest>

using namespace quorrel;
using json = nlohmann::json;
using namespace Qt::StringLiterals;

namespace {

// Tests how Codex app-server requests are turned into pending requests and answered. Small helpers
// build JSON-RPC request frames. frameFrom decodes them, CodexPendingRequest::fromFrame parses
// them into either a request or a CodexRequestError, and describe() renders the request as compact
// JSON so each table row can state its expected result in a few lines. Answers go back through
// response(), and the captured-traffic tests compare that output with the frame the real client
// sent. File-change approvals get their detail from a CodexFileChangeItems, which must observe the
// earlier item/started frames before fromFrame is called.
CodexJSONRPC frameFrom(const QByteArray& bytes) {
    const Result<CodexJSONRPC> decoded = CodexJSONRPC::decode(bytes);
    // A fixture that does not decode aborts the whole program instead of failing one row, so every
    // negative row below is valid JSON-RPC and is rejected by fromFrame, not by the decoder.
    if (!decoded.ok())
        qFatal("test frame does not decode: %s", bytes.constData());
    return decoded.value();
}

// Serialising and decoding again means frames taken from capture files go through the same
// byte-level decoder as frames built by hand.
CodexJSONRPC frameFrom(const json& frame) {
    return frameFrom(QByteArray::fromStdString(frame.dump()));
}

// A request written out compactly: choices as their label, or [label, description]; a choice's id and value
// must equal its label (checked separately).
json describe(const CodexPendingRequest& request) {
    json questions = json::array();
    for (const AgentQuestion& question : request.questions) {
        json choices = json::array();
        for (const AgentChoice& choice : question.choices) {
            // A choice with a description is written as [label, description] and one without as a
            // bare label, so an expectation like {"Blue","calm"}, "Red" means only Blue kept its
            // description.
            if (choice.description)
                choices.push_back(
                    json::array({choice.label.toStdString(), choice.description->toStdString()}));
            else
                choices.push_back(choice.label.toStdString());
        }
        questions.push_back({{"id", question.id.toStdString()},
                             {"prompt", question.prompt.toStdString()},
                             {"choices", choices},
                             {"freeText", question.allowsFreeText},
                             {"multi", question.isMultiSelect}});
    }
    // requestID() is the text form of the JSON-RPC id that the tables expect: numeric id 5 gives
    // "n:5" and text id "abc" gives "s:abc".
    return {{"requestID", request.requestID().toStdString()},
            {"method", request.method.toStdString()},
            {"threadID", request.threadID.toStdString()},
            {"kind", toText(request.kind).toStdString()},
            {"questions", questions}};
}

// The frame has no "jsonrpc" member, and params is passed through untouched, so rows can pass null
// or a list to test malformed params.
QByteArray approval(const char* method, const json& id, const json& params) {
    return QByteArray::fromStdString(json{{"id", id}, {"method", method}, {"params", params}}.dump());
}

// These three methods are the ones fromFrame parses here; another method with a valid threadId is
// reported as unsupported.
const char* const commandMethod = "item/commandExecution/requestApproval";
const char* const fileChangeMethod = "item/fileChange/requestApproval";
const char* const userInputMethod = "item/tool/requestUserInput";

// The default id 9 matches the fixed requestID "n:9" that userInputRequest() expects, and the
// thread is always t1.
QByteArray userInput(const json& questions, const json& id = 9) {
    return approval(userInputMethod, id, {{"threadId", "t1"}, {"questions", questions}});
}

// The question's id is filled in by approvalRequest(): it names the request.
json approvalQuestion(const char* prompt, const json& choices) {
    return {{"prompt", prompt}, {"choices", choices}, {"freeText", false}, {"multi", false}};
}

json approvalRequest(const char* method, const char* requestID, json question) {
    // For example, requestID "n:5" gives the question id "t1:approval:n:5", the same string
    // approvalKey() builds for answer maps, so an answer only reaches the approval if both thread
    // and request id match.
    question["id"] = std::string("t1:approval:") + requestID;
    return {{"requestID", requestID},
            {"method", method},
            {"threadID", "t1"},
            {"kind", "approval"},
            {"questions", json::array({question})}};
}

// Answer maps key approval answers by the approval question's id, thread then ":approval:" then
// the request id.
QString approvalKey(const char* requestID) {
    return QStringLiteral("t1:approval:") + QLatin1String(requestID);
}

// Takes the questions as a list so that a single question is not mistaken for the list itself.
json userInputRequest(std::initializer_list<json> list) {
    json questions = json::array();
    for (const json& question : list)
        questions.push_back(question);
    // Fixed to "n:9" because every userInput() frame in the tables uses the default id 9.
    return {{"requestID", "n:9"},
            {"method", userInputMethod},
            {"threadID", "t1"},
            {"kind", "userInput"},
            {"questions", questions}};
}

// multi is always false: none of the user-input requests here are expected to be multi-select.
json inputQuestion(const char* id, const char* prompt, const json& choices, bool freeText) {
    return {{"id", id}, {"prompt", prompt}, {"choices", choices}, {"freeText", freeText}, {"multi", false}};
}

// An approval's detail written out compactly: blocks as [kind, text]; null without a detail.
json describe(const std::optional<ApprovalDetail>& detail) {
    // Returning JSON null lets a row expect nullptr for a question without approval detail, as the
    // captured user-input row does.
    if (!detail)
        return nullptr;
    json written = json::array();
    for (const ApprovalBlock& block : detail->blocks)
        written.push_back({toText(block.kind).toStdString(), block.text.toStdString()});
    return {{"tool", detail->tool.toStdString()},
            {"subject", detail->subject.toStdString()},
            {"blocks", written}};
}

// Blocks as describe() writes them: [kind, text] each. (Braces alone would read two-element lists of
// a text and a value as an object.)
json blocks(std::initializer_list<std::pair<const char*, std::string>> list) {
    json all = json::array();
    for (const auto& [kind, text] : list)
        all.push_back(json::array({kind, text}));
    return all;
}

// Builds an item/started notification, which has no id, carrying a fileChange item. The
// file-change rows show that a request's detail comes from such an item only when both its thread
// and its item id match the request's params.
json fileChangeItem(const char* threadID, const char* itemID, const json& changes) {
    return {{"method", "item/started"},
            {"params",
             {{"threadId", threadID},
              {"turnId", "turn1"},
              {"item",
               {{"type", "fileChange"}, {"id", itemID}, {"changes", changes}, {"status", "inProgress"}}}}}};
}

// `count` numbered lines, each starting with `prefix`, joined by line breaks.
QString numberedLines(int count, const QString& prefix) {
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines.append(prefix + QString::number(i));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Each _data slot fills a QtTest table whose rows its partner slot runs one at a time;
// declineFallback has no table.
class TestCodexPendingRequest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsesRequests_data();
    void parsesRequests();
    void buildsResponses_data();
    void buildsResponses();
    void answersCapturedRequestsAsTheRealClientDid_data();
    void answersCapturedRequestsAsTheRealClientDid();
    void declineFallback();
    void describesApprovals_data();
    void describesApprovals();
    void unwrapsShellCommandsOnlyWhenExact_data();
    void unwrapsShellCommandsOnlyWhenExact();
};

void TestCodexPendingRequest::parsesRequests_data() {
    QTest::addColumn<QByteArray>("frame");
    // An empty error means the frame must parse and describe() must equal expected; otherwise the
    // error's toText() must equal this text and expected is unused.
    QTest::addColumn<QString>("error"); // empty: parses
    QTest::addColumn<QByteArray>("expected");

    // Used both for servers that offer accept and decline and as the choices a file change gets
    // when it offers none.
    const json decisions = json::array({"accept", "decline"});
    // The numeric decision 3 is dropped while order is kept. When a command is present the prompt
    // is the fixed "Run this command?", not the command text, and id 5 becomes "n:5".
    QTest::newRow("command approval keeps only text decisions")
        << approval(commandMethod, 5,
                    {{"threadId", "t1"},
                     {"command", "make test"},
                     {"availableDecisions", {"accept", "decline", 3}}})
        << QString()
        << QByteArray::fromStdString(
               approvalRequest(commandMethod, "n:5", approvalQuestion("Run this command?", decisions))
                   .dump());
    // A decision given as an object is skipped, and the text decisions around it keep their order.
    QTest::newRow("object decisions are skipped")
        << approval(commandMethod, 5,
                    {{"threadId", "t1"},
                     {"command", "make test"},
                     {"availableDecisions",
                      {"accept", {{"acceptWithExecpolicyAmendment", json::object()}}, "cancel"}}})
        << QString()
        << QByteArray::fromStdString(
               approvalRequest(commandMethod, "n:5",
                               approvalQuestion("Run this command?", {"accept", "cancel"}))
                   .dump());
    // Without a command, the reason becomes the prompt.
    QTest::newRow("reason as prompt")
        << approval(commandMethod, 5,
                    {{"threadId", "t1"}, {"reason", "needs network"}, {"availableDecisions", decisions}})
        << QString()
        << QByteArray::fromStdString(
               approvalRequest(commandMethod, "n:5", approvalQuestion("needs network", decisions)).dump());
    // A command that is not a string is treated as absent, so the reason is used as the prompt.
    QTest::newRow("command of the wrong kind falls back to reason")
        << approval(
               commandMethod, 5,
               {{"threadId", "t1"}, {"command", 7}, {"reason", "why"}, {"availableDecisions", decisions}})
        << QString()
        << QByteArray::fromStdString(
               approvalRequest(commandMethod, "n:5", approvalQuestion("why", decisions)).dump());
    // With neither command nor reason, a command approval falls back to the same generic prompt
    // that file changes use.
    QTest::newRow("neither command nor reason")
        << approval(commandMethod, 5, {{"threadId", "t1"}, {"availableDecisions", decisions}}) << QString()
        << QByteArray::fromStdString(
               approvalRequest(commandMethod, "n:5",
                               approvalQuestion("Approve requested changes?", decisions))
                   .dump());
    // An empty choice list here means the request can never be answered; see the row in
    // buildsResponses_data.
    QTest::newRow("command approval without decisions offers none")
        << approval(commandMethod, 5, {{"threadId", "t1"}, {"command", "ls"}}) << QString()
        << QByteArray::fromStdString(
               approvalRequest(commandMethod, "n:5", approvalQuestion("Run this command?", json::array()))
                   .dump());
    // A decisions value that is not a list counts as no decisions, not as a single decision.
    QTest::newRow("decisions that are not a list")
        << approval(commandMethod, 5,
                    {{"threadId", "t1"}, {"command", "ls"}, {"availableDecisions", "accept"}})
        << QString()
        << QByteArray::fromStdString(
               approvalRequest(commandMethod, "n:5", approvalQuestion("Run this command?", json::array()))
                   .dump());
    // A text id keeps its kind: "abc" is written "s:abc", not "n:abc".
    QTest::newRow("text id") << approval(commandMethod, "abc",
                                         {{"threadId", "t1"}, {"availableDecisions", decisions}})
                             << QString()
                             << QByteArray::fromStdString(
                                    approvalRequest(commandMethod, "s:abc",
                                                    approvalQuestion("Approve requested changes?", decisions))
                                        .dump());

    // The app-server sends no decisions with a file-change approval: the protocol's accept and decline are
    // offered so that the card can be answered.
    QTest::newRow("file change without decisions offers accept, decline")
        << approval(fileChangeMethod, 0, {{"threadId", "t1"}, {"reason", nullptr}, {"grantRoot", nullptr}})
        << QString()
        << QByteArray::fromStdString(
               approvalRequest(fileChangeMethod, "n:0",
                               approvalQuestion("Approve requested changes?", decisions))
                   .dump());
    // Its reason is part of the detail, not the prompt.
    QTest::newRow("file change with null decisions")
        << approval(fileChangeMethod, 1,
                    {{"threadId", "t1"}, {"reason", "write"}, {"availableDecisions", nullptr}})
        << QString()
        << QByteArray::fromStdString(
               approvalRequest(fileChangeMethod, "n:1",
                               approvalQuestion("Approve requested changes?", decisions))
                   .dump());
    // Decisions the server does send replace the default accept/decline, here adding
    // acceptForSession.
    QTest::newRow("file change with its own decisions")
        << approval(fileChangeMethod, 1,
                    {{"threadId", "t1"}, {"availableDecisions", {"accept", "acceptForSession", "decline"}}})
        << QString()
        << QByteArray::fromStdString(
               approvalRequest(
                   fileChangeMethod, "n:1",
                   approvalQuestion("Approve requested changes?", {"accept", "acceptForSession", "decline"}))
                   .dump());

    // An empty question list is valid and yields a request with no questions.
    QTest::newRow("user input without questions")
        << userInput(json::array()) << QString() << QByteArray::fromStdString(userInputRequest({}).dump());
    // A description that is not a string is dropped without rejecting the option, so Red shows as
    // a bare label.
    QTest::newRow("user input options with descriptions")
        << userInput(
               {{{"id", "q1"},
                 {"question", "Colour?"},
                 {"isOther", false},
                 {"options",
                  {{{"label", "Blue"}, {"description", "calm"}}, {{"label", "Red"}, {"description", 4}}}}}})
        << QString()
        << QByteArray::fromStdString(
               userInputRequest({inputQuestion("q1", "Colour?", {{"Blue", "calm"}, "Red"}, false)}).dump());
    QTest::newRow("isOther allows free text next to options")
        << userInput({{{"id", "q1"},
                       {"question", "Colour?"},
                       {"isOther", true},
                       {"options", {{{"label", "Blue"}}}}}})
        << QString()
        << QByteArray::fromStdString(
               userInputRequest({inputQuestion("q1", "Colour?", {"Blue"}, true)}).dump());
    // Only a JSON boolean true turns on free text; the string "yes" does not.
    QTest::newRow("isOther that is not a boolean counts as false")
        << userInput({{{"id", "q1"},
                       {"question", "Colour?"},
                       {"isOther", "yes"},
                       {"options", {{{"label", "Blue"}}}}}})
        << QString()
        << QByteArray::fromStdString(
               userInputRequest({inputQuestion("q1", "Colour?", {"Blue"}, false)}).dump());
    // A question with no options must allow typing, otherwise it could not be answered.
    QTest::newRow("no options allows free text even when isOther is false")
        << userInput({{{"id", "q1"}, {"question", "Name?"}, {"isOther", false}}}) << QString()
        << QByteArray::fromStdString(
               userInputRequest({inputQuestion("q1", "Name?", json::array(), true)}).dump());
    QTest::newRow("null options")
        << userInput({{{"id", "q1"}, {"question", "Name?"}, {"options", nullptr}}}) << QString()
        << QByteArray::fromStdString(
               userInputRequest({inputQuestion("q1", "Name?", json::array(), true)}).dump());
    // Questions are kept in the server's order, not sorted by id.
    QTest::newRow("two questions keep their order")
        << userInput({{{"id", "b"}, {"question", "B?"}}, {{"id", "a"}, {"question", "A?"}}}) << QString()
        << QByteArray::fromStdString(userInputRequest({inputQuestion("b", "B?", json::array(), true),
                                                       inputQuestion("a", "A?", json::array(), true)})
                                         .dump());

    const QString malformed = QStringLiteral("malformed");
    const QString unsupported = QStringLiteral("unsupported");
    // Every malformed row still decodes as JSON-RPC, so the error comes from fromFrame's own
    // checks.
    QTest::newRow("no id")
        << QByteArray(R"({"method":"item/commandExecution/requestApproval","params":{"threadId":"t"}})")
        << malformed << QByteArray();
    // A frame with a result and no method is a response, not a request, and is reported as
    // malformed.
    QTest::newRow("no method") << QByteArray(R"({"id":1,"result":{"threadId":"t"}})") << malformed
                               << QByteArray();
    QTest::newRow("no params") << approval(commandMethod, 1, nullptr) << malformed << QByteArray();
    QTest::newRow("params not an object") << approval(commandMethod, 1, {"t1"}) << malformed << QByteArray();
    QTest::newRow("no threadId") << approval(commandMethod, 1, {{"command", "ls"}}) << malformed
                                 << QByteArray();
    QTest::newRow("numeric threadId")
        << approval(commandMethod, 1, {{"threadId", 1}}) << malformed << QByteArray();
    // The thread is read only from a string threadId; a thread object holding an id does not
    // count.
    QTest::newRow("thread only as object")
        << approval(commandMethod, 1, {{"thread", {{"id", "t1"}}}}) << malformed << QByteArray();
    // A method outside the three handled ones is unsupported, but only when the frame also carries
    // a valid threadId.
    QTest::newRow("other method") << approval("item/permissions/requestApproval", 1, {{"threadId", "t1"}})
                                  << unsupported << QByteArray();
    // Without a threadId the same unknown method is malformed, so the thread check decides before
    // the method is judged.
    QTest::newRow("other method without threadId")
        << approval("mcpServer/elicitation/request", 1, json::object()) << malformed << QByteArray();
    QTest::newRow("user input without questions list")
        << approval(userInputMethod, 1, {{"threadId", "t1"}}) << malformed << QByteArray();
    // The braces here build a single object, not a list of one question, so the frame's questions
    // member is an object.
    QTest::newRow("questions not a list")
        << userInput({{"id", "q1"}, {"question", "Q?"}}) << malformed << QByteArray();
    QTest::newRow("question not an object") << userInput({"Q?"}) << malformed << QByteArray();
    QTest::newRow("question without id") << userInput({{{"question", "Q?"}}}) << malformed << QByteArray();
    QTest::newRow("question with numeric id")
        << userInput({{{"id", 1}, {"question", "Q?"}}}) << malformed << QByteArray();
    QTest::newRow("question without text")
        << userInput({{{"id", "q1"}, {"header", "Q"}}}) << malformed << QByteArray();
    // One bad option rejects the whole request, even after a valid option.
    QTest::newRow("option without label")
        << userInput(
               {{{"id", "q1"}, {"question", "Q?"}, {"options", {{{"label", "A"}}, {{"description", "B"}}}}}})
        << malformed << QByteArray();
    QTest::newRow("option label not text")
        << userInput({{{"id", "q1"}, {"question", "Q?"}, {"options", {{{"label", 2}}}}}}) << malformed
        << QByteArray();
    QTest::newRow("option not an object")
        << userInput({{{"id", "q1"}, {"question", "Q?"}, {"options", {"A"}}}}) << malformed << QByteArray();
    // The first question is valid, but the second lacks its text, and no partial request is
    // returned.
    QTest::newRow("one bad question spoils the request")
        << userInput({{{"id", "q1"}, {"question", "Q?"}}, {{"id", "q2"}}}) << malformed << QByteArray();
}

void TestCodexPendingRequest::parsesRequests() {
    QFETCH(QByteArray, frame);
    QFETCH(QString, error);
    QFETCH(QByteArray, expected);

    const auto parsed = CodexPendingRequest::fromFrame(frameFrom(frame));
    if (!error.isEmpty()) {
        QVERIFY(std::holds_alternative<CodexRequestError>(parsed));
        QCOMPARE(toText(std::get<CodexRequestError>(parsed)), error);
        return;
    }
    // On failure, the message shows the error fromFrame returned, if it returned one.
    QVERIFY2(std::holds_alternative<CodexPendingRequest>(parsed),
             qPrintable(std::holds_alternative<CodexRequestError>(parsed)
                            ? toText(std::get<CodexRequestError>(parsed))
                            : QString()));
    const CodexPendingRequest& request = std::get<CodexPendingRequest>(parsed);
    QCOMPARE_JSON(describe(request), json::parse(expected.toStdString()));
    // describe() writes only labels, so this checks separately that every choice's id and value
    // equal its label.
    for (const AgentQuestion& question : request.questions) {
        for (const AgentChoice& choice : question.choices) {
            QCOMPARE(choice.id, choice.label);
            QCOMPARE(choice.value, choice.label);
        }
    }
}

void TestCodexPendingRequest::buildsResponses_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<AnswerMap>("answers");
    // Answers are keyed by question id: the approval key for approvals, and the server's own
    // question id for user input.
    QTest::addColumn<QByteArray>("expected"); // empty: invalidAnswer

    // The command approval offers accept and decline, and its question key is "t1:approval:n:5".
    const QByteArray offered =
        approval(commandMethod, 5,
                 {{"threadId", "t1"}, {"command", "ls"}, {"availableDecisions", {"accept", "decline"}}});
    const QString key = approvalKey("n:5");
    QTest::newRow("offered decision")
        << offered << AnswerMap{{key, {QStringLiteral("decline")}}}
        << QByteArray(R"({"id":5,"jsonrpc":"2.0","result":{"decision":"decline"}})");
    // An approval sends only the first value: "decline" then "accept" answers decline.
    QTest::newRow("only the first value counts")
        << offered << AnswerMap{{key, {QStringLiteral("decline"), QStringLiteral("accept")}}}
        << QByteArray(R"({"id":5,"jsonrpc":"2.0","result":{"decision":"decline"}})");
    QTest::newRow("decision not offered")
        << offered << AnswerMap{{key, {QStringLiteral("maybe")}}} << QByteArray();
    // When the first value is not offered the answer is rejected, even though a later value would
    // be valid.
    QTest::newRow("first value not offered")
        << offered << AnswerMap{{key, {QStringLiteral("maybe"), QStringLiteral("accept")}}} << QByteArray();
    QTest::newRow("no values") << offered << AnswerMap{{key, {}}} << QByteArray();
    QTest::newRow("answer to another request's question")
        << offered << AnswerMap{{approvalKey("n:6"), {QStringLiteral("accept")}}} << QByteArray();
    // A key naming the thread without the request id matches no question.
    QTest::newRow("answer under the thread alone")
        << offered << AnswerMap{{QStringLiteral("t1:approval"), {QStringLiteral("accept")}}} << QByteArray();
    // The reply repeats the id in its original kind, here the string "5", not the number 5.
    QTest::newRow("text id echoed as text")
        << approval(commandMethod, "5", {{"threadId", "t1"}, {"availableDecisions", {"accept"}}})
        << AnswerMap{{approvalKey("s:5"), {QStringLiteral("accept")}}}
        << QByteArray(R"({"id":"5","jsonrpc":"2.0","result":{"decision":"accept"}})");
    // Id 0 is a valid numeric id and is echoed as 0, not treated as missing.
    QTest::newRow("id 0") << approval(commandMethod, 0,
                                      {{"threadId", "t1"}, {"availableDecisions", {"accept"}}})
                          << AnswerMap{{approvalKey("n:0"), {QStringLiteral("accept")}}}
                          << QByteArray(R"({"id":0,"jsonrpc":"2.0","result":{"decision":"accept"}})");
    // With no decisions offered the choice list is empty, so even "accept" is invalid.
    QTest::newRow("command approval without decisions cannot be answered")
        << approval(commandMethod, 5, {{"threadId", "t1"}}) << AnswerMap{{key, {QStringLiteral("accept")}}}
        << QByteArray();
    // File changes get the default accept and decline, so accept is valid without any decisions in
    // the frame.
    QTest::newRow("file change accepted")
        << approval(fileChangeMethod, 3, {{"threadId", "t1"}})
        << AnswerMap{{approvalKey("n:3"), {QStringLiteral("accept")}}}
        << QByteArray(R"({"id":3,"jsonrpc":"2.0","result":{"decision":"accept"}})");
    // acceptForSession is not among the defaults and is rejected.
    QTest::newRow("file change with a decision not offered")
        << approval(fileChangeMethod, 3, {{"threadId", "t1"}})
        << AnswerMap{{approvalKey("n:3"), {QStringLiteral("acceptForSession")}}} << QByteArray();

    // q1 has no options and q2 offers only "b". The rows below still accept "c" and "free text"
    // for q2, so user-input values are not checked against option labels.
    const QByteArray twoQuestions =
        userInput({{{"id", "q1"}, {"question", "One?"}},
                   {{"id", "q2"}, {"question", "Two?"}, {"options", {{{"label", "b"}}}}}});
    // Unlike approvals, every value of a user-input answer is sent. Each question becomes an entry
    // under result.answers holding its own answers list, in question order.
    QTest::newRow("user input answers in order")
        << twoQuestions
        << AnswerMap{{QStringLiteral("q1"), {QStringLiteral("a")}},
                     {QStringLiteral("q2"), {QStringLiteral("b"), QStringLiteral("c")}}}
        << QByteArray(
               R"({"id":9,"jsonrpc":"2.0","result":{"answers":{"q1":{"answers":["a"]},"q2":{"answers":["b","c"]}}}})");
    QTest::newRow("answers for unknown questions are ignored")
        << twoQuestions
        << AnswerMap{{QStringLiteral("q1"), {QStringLiteral("a")}},
                     {QStringLiteral("q2"), {QStringLiteral("free text")}},
                     {QStringLiteral("q3"), {QStringLiteral("x")}}}
        << QByteArray(
               R"({"id":9,"jsonrpc":"2.0","result":{"answers":{"q1":{"answers":["a"]},"q2":{"answers":["free text"]}}}})");
    // Every question needs at least one value: leaving one out, or giving it an empty list,
    // rejects the whole answer.
    QTest::newRow("a question left out")
        << twoQuestions << AnswerMap{{QStringLiteral("q1"), {QStringLiteral("a")}}} << QByteArray();
    QTest::newRow("a question with no values")
        << twoQuestions
        << AnswerMap{{QStringLiteral("q1"), {QStringLiteral("a")}}, {QStringLiteral("q2"), {}}}
        << QByteArray();
    // With no questions, answers for ids the request lacks are ignored, and an empty answers
    // object is sent.
    QTest::newRow("no questions, any answers")
        << userInput(json::array()) << AnswerMap{{QStringLiteral("q1"), {QStringLiteral("a")}}}
        << QByteArray(R"({"id":9,"jsonrpc":"2.0","result":{"answers":{}}})");
}

void TestCodexPendingRequest::buildsResponses() {
    QFETCH(QByteArray, frame);
    QFETCH(AnswerMap, answers);
    QFETCH(QByteArray, expected);

    const auto parsed = CodexPendingRequest::fromFrame(frameFrom(frame));
    QVERIFY(std::holds_alternative<CodexPendingRequest>(parsed));
    const CodexPendingRequest& request = std::get<CodexPendingRequest>(parsed);
    const auto response = request.response(answers);
    if (expected.isEmpty()) {
        QVERIFY(std::holds_alternative<CodexRequestError>(response));
        QCOMPARE(std::get<CodexRequestError>(response), CodexRequestError::invalidAnswer);
        // responseMessage() must reject the same answers that response() rejects.
        QVERIFY(std::holds_alternative<CodexRequestError>(request.responseMessage(answers)));
        return;
    }
    QVERIFY(std::holds_alternative<QByteArray>(response));
    // This is a byte comparison, so member order and spacing in the response must match exactly.
    QCOMPARE(std::get<QByteArray>(response), expected);
    // What we send must be a frame we would accept ourselves, with the request's id of the same kind.
    const Result<CodexJSONRPC> sent = CodexJSONRPC::decode(std::get<QByteArray>(response));
    QVERIFY(sent.ok());
    QVERIFY(sent.value().isResponse());
    // The decoded response's id must equal the request's id, including whether it is a number or a
    // string.
    QCOMPARE(sent.value().id, std::optional<JSONRPCID>(request.id));
}

// The requests a real app-server sent, answered as the real client answered them, give the very frames that
// client sent (and the app-server acted on).
void TestCodexPendingRequest::answersCapturedRequestsAsTheRealClientDid_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("method");
    QTest::addColumn<AnswerMap>("answers");
    QTest::addColumn<QByteArray>("expectedQuestions");

    // The answer key is the captured frame's thread id followed by ":approval:n:0". The choices
    // are the decisions that capture actually offered.
    QTest::newRow("command approval")
        << QStringLiteral("turn-02-cmd-approval-untrusted-accept.jsonl") << QString::fromLatin1(commandMethod)
        << AnswerMap{{QStringLiteral("01a27e30-6385-7623-b392-b87ef2a3e6a9:approval:n:0"),
                      {QStringLiteral("accept")}}}
        << QByteArray(R"([{"id":"01a27e30-6385-7623-b392-b87ef2a3e6a9:approval:n:0",
                           "prompt":"Run this command?",
                           "choices":["accept","cancel"],"freeText":false,"multi":false}])");
    QTest::newRow("file change approval")
        << QStringLiteral("turn-10-filechange-approval-accept.jsonl") << QString::fromLatin1(fileChangeMethod)
        << AnswerMap{{QStringLiteral("01a27e31-31e9-7a81-be3d-0317c697a697:approval:n:0"),
                      {QStringLiteral("accept")}}}
        << QByteArray(
               R"([{"id":"01a27e31-31e9-7a81-be3d-0317c697a697:approval:n:0","prompt":"Approve requested changes?",
                           "choices":["accept","decline"],"freeText":false,"multi":false}])");
    // A user-input answer is keyed by the server's question id alone, with no thread prefix, and
    // the value is the option's label.
    QTest::newRow("user input")
        << QStringLiteral("turn-13-request-user-input-plan-mode.jsonl")
        << QString::fromLatin1(userInputMethod)
        << AnswerMap{{QStringLiteral("color"), {QStringLiteral("Blue (Recommended)")}}}
        << QByteArray(R"x([{"id":"color","prompt":"Which colour should the mascot be?",
                           "choices":[["Blue (Recommended)","Calm and readable"],["Orange","Loud and visible"]],
                           "freeText":true,"multi":false}])x");
}

void TestCodexPendingRequest::answersCapturedRequestsAsTheRealClientDid() {
    QFETCH(QString, file);
    QFETCH(QString, method);
    QFETCH(AnswerMap, answers);
    QFETCH(QByteArray, expectedQuestions);

    // The request is the first server frame in the capture with this method.
    const json requestFrame = quorrel::testing::firstServerFrame(file, method.toStdString());
    QVERIFY(requestFrame.is_object());
    json sentResponse;
    for (const auto& frame : quorrel::testing::capturedFrames(file)) {
        // Only client frames with a result and the request's id match; because each match
        // overwrites the last, the last such frame in the capture wins.
        if (!frame.fromServer && frame.frame.contains("result") && frame.frame["id"] == requestFrame["id"])
            sentResponse = frame.frame;
    }
    QVERIFY(sentResponse.is_object());

    const auto parsed = CodexPendingRequest::fromFrame(frameFrom(requestFrame));
    QVERIFY(std::holds_alternative<CodexPendingRequest>(parsed));
    const CodexPendingRequest& request = std::get<CodexPendingRequest>(parsed);
    // Every capture listed in the table numbers this request 0.
    QCOMPARE(request.requestID(), QStringLiteral("n:0"));
    QCOMPARE(request.threadID, QString::fromStdString(requestFrame["params"]["threadId"].get<std::string>()));
    QCOMPARE_JSON(describe(request)["questions"], json::parse(expectedQuestions.toStdString()));

    const auto response = request.response(answers);
    QVERIFY(std::holds_alternative<QByteArray>(response));
    // Compared as parsed JSON, so only content must match the captured client frame, not member
    // order or spacing.
    QCOMPARE_JSON(json::parse(std::get<QByteArray>(response).toStdString()), sentResponse);
}

void TestCodexPendingRequest::declineFallback() {
    const auto fileChange = std::get<CodexPendingRequest>(
        CodexPendingRequest::fromFrame(frameFrom(approval(fileChangeMethod, 4, {{"threadId", "t1"}}))));
    // A file change's fallback is its approval key with the single value "decline", which its
    // default choices accept.
    const std::optional<AnswerMap> fallback = fileChange.declineFallback();
    QVERIFY(fallback);
    QCOMPARE(*fallback, (AnswerMap{{approvalKey("n:4"), {QStringLiteral("decline")}}}));
    QCOMPARE(std::get<QByteArray>(fileChange.response(*fallback)),
             QByteArray(R"({"id":4,"jsonrpc":"2.0","result":{"decision":"decline"}})"));

    // The real command approval offers accept and cancel but not decline: its fallback cannot be sent.
    const json captured = quorrel::testing::firstServerFrame(
        QStringLiteral("turn-02-cmd-approval-untrusted-accept.jsonl"), commandMethod);
    const auto command = std::get<CodexPendingRequest>(CodexPendingRequest::fromFrame(frameFrom(captured)));
    // A fallback exists even though decline is not among this request's choices, yet response()
    // rejects it, so callers must check the response and not assume the fallback can be sent.
    QVERIFY(command.declineFallback());
    QVERIFY(std::holds_alternative<CodexRequestError>(command.response(*command.declineFallback())));

    const auto input = std::get<CodexPendingRequest>(
        CodexPendingRequest::fromFrame(frameFrom(userInput({{{"id", "q1"}, {"question", "Q?"}}}))));
    // User-input requests have no decline fallback at all.
    QVERIFY(!input.declineFallback());

    // A default-constructed request marked as an approval, with nothing parsed into it, has no
    // fallback either.
    CodexPendingRequest bare;
    bare.kind = CodexPendingRequest::Kind::approval;
    QVERIFY(!bare.declineFallback());
}

// What a card shows for each kind of request: the captured requests (a file change with and without the
// fileChange item the app-server sent before it, every server frame before the request given to the items in
// order), and made-up ones for what the captures lack.
void TestCodexPendingRequest::describesApprovals_data() {
    QTest::addColumn<QString>("file"); // the captured request: the file's first server request
    QTest::addColumn<bool>("withItems");
    QTest::addColumn<QByteArray>("frame"); // else this request, after `items`
    QTest::addColumn<QList<QByteArray>>("items");
    QTest::addColumn<QByteArray>("expected");

    // Captured rows leave frame and items empty; the test then reads the request and its preceding
    // items from the file.
    const auto row = [](const char* name, const char* file, bool withItems, const json& expected) {
        QTest::newRow(name) << QString::fromLatin1(file) << withItems << QByteArray() << QList<QByteArray>()
                            << QByteArray::fromStdString(expected.dump());
    };
    // The subject is the script inside the shell wrapper. The code block keeps the full command,
    // followed by the working directory as text.
    row("captured command approval", "turn-02-cmd-approval-untrusted-accept.jsonl", true,
        {{"tool", "Command"},
         {"subject", "touch quorrel-approval-test.txt"},
         {"blocks", blocks({{"code", "/bin/bash -lc 'touch quorrel-approval-test.txt'"},
                            {"text", "in /home/ada/proj"}})}});
    // A command's reason is added as the last text block, after the working directory.
    row("captured command approval with a reason", "daemon-01-companion-answers-plain-tui-approval.jsonl",
        true,
        {{"tool", "Command"},
         {"subject", "touch quorrel-approval-test.txt"},
         {"blocks", blocks({{"code", "/bin/bash -lc 'touch quorrel-approval-test.txt'"},
                            {"text", "in /home/ada/proj"},
                            {"text", "Quorrel approval test: may I run this harmless command?"}})}});
    // With its item observed, the subject is the changed file's path, followed by a heading and
    // the diff.
    row("captured file change with its item", "turn-10-filechange-approval-accept.jsonl", true,
        {{"tool", "File change"},
         {"subject", "/home/ada/proj/hello.txt"},
         {"blocks", blocks({{"text", "Add /home/ada/proj/hello.txt"},
                            {"diff", "@@ -0,0 +1 @@\n+hello from the mock model"}})}});
    // Without the item, the subject falls back to a generic sentence and there are no blocks.
    row("captured file change without its item", "turn-10-filechange-approval-accept.jsonl", false,
        {{"tool", "File change"}, {"subject", "Codex wants to change files"}, {"blocks", json::array()}});
    row("captured user input has no detail", "turn-13-request-user-input-plan-mode.jsonl", true, nullptr);

    // Made-up rows pass true for withItems and feed every item frame to the observer, in list
    // order, before the request.
    const auto made = [](const char* name, const json& frame, const QList<json>& items,
                         const json& expected) {
        QList<QByteArray> itemFrames;
        for (const json& item : items)
            itemFrames.append(QByteArray::fromStdString(item.dump()));
        QTest::newRow(name) << QString() << true << QByteArray::fromStdString(frame.dump()) << itemFrames
                            << QByteArray::fromStdString(expected.dump());
    };
    // The itemId i1 is what links the request to fileChangeItem(..., "i1", ...); update() adds the
    // row's keys or overrides the defaults.
    const auto fileChange = [](const json& params) {
        json all = {{"threadId", "t1"}, {"turnId", "turn1"}, {"itemId", "i1"}};
        all.update(params);
        return json{{"id", 3}, {"method", fileChangeMethod}, {"params", all}};
    };
    // With several files the subject is a count. Each change gets a heading and a diff: an update
    // keeps its own hunk minus the trailing line break, while delete and add get a hunk header
    // made from their line counts, for example "one\ntwo" becomes "@@ -0,0 +1,2 @@" with two added
    // lines. The reason and the root follow the changes.
    made("files updated, moved, deleted and added, with a reason and a root",
         fileChange({{"reason", "outside the workspace"}, {"grantRoot", "/srv/www"}}),
         {fileChangeItem("t1", "i1",
                         {{{"path", "src/a.txt"},
                           {"kind", {{"type", "update"}, {"move_path", "src/b.txt"}}},
                           {"diff", "@@ -1 +1 @@\n-a\n+b\n"}},
                          {{"path", "old.txt"}, {"kind", {{"type", "delete"}}}, {"diff", "gone\n"}},
                          {{"path", "new.txt"}, {"kind", {{"type", "add"}}}, {"diff", "one\ntwo"}}})},
         {{"tool", "File change"},
          {"subject", "3 files"},
          {"blocks",
           blocks({{"text", "Update src/a.txt, moved to src/b.txt"},
                   {"diff", "@@ -1 +1 @@\n-a\n+b"},
                   {"text", "Delete old.txt"},
                   {"diff", "@@ -1 +0,0 @@\n-gone"},
                   {"text", "Add new.txt"},
                   {"diff", "@@ -0,0 +1,2 @@\n+one\n+two"},
                   {"text", "outside the workspace"},
                   {"text", "Also asks to write anywhere under /srv/www for the rest of the session"}})}});
    // A change with a null kind reads as "Change", and without a diff it gets no diff block.
    made("a change without kind or diff", fileChange(json::object()),
         {fileChangeItem("t1", "i1", json::array({{{"path", "p.txt"}, {"kind", nullptr}}}))},
         {{"tool", "File change"}, {"subject", "p.txt"}, {"blocks", blocks({{"text", "Change p.txt"}})}});
    // An item with the same id but another thread is ignored: the subject is generic, but the
    // reason still appears.
    made("the same item id in another thread is not this request's item", fileChange({{"reason", "why"}}),
         {fileChangeItem("t2", "i1", json::array({{{"path", "p.txt"}, {"diff", "x"}}}))},
         {{"tool", "File change"},
          {"subject", "Codex wants to change files"},
          {"blocks", blocks({{"text", "why"}})}});

    // A 450-line diff appears whole in a single block; long diffs are not cut.
    const QString longDiff = QString(u"@@ -0,0 +1,450 @@\n"_s + numberedLines(450, u"+line "_s));
    made("a long diff, all of it", fileChange(json::object()),
         {fileChangeItem(
             "t1", "i1",
             json::array(
                 {{{"path", "big.txt"}, {"kind", {{"type", "update"}}}, {"diff", longDiff.toStdString()}}}))},
         {{"tool", "File change"},
          {"subject", "big.txt"},
          {"blocks", blocks({{"text", "Update big.txt"}, {"diff", longDiff.toStdString()}})}});
    // Twenty-two files: f1 to f20 have empty diffs and get only their heading, while f21 and f22
    // have diffs.
    json many = json::array();
    json manyBlocks = json::array();
    for (int i = 1; i <= 22; ++i) {
        const std::string path = "f" + std::to_string(i);
        many.push_back(
            {{"path", path}, {"kind", {{"type", "update"}}}, {"diff", i > 20 ? "@@ -1 +1 @@\n-a\n+b" : ""}});
        if (i <= 20)
            manyBlocks.push_back({"text", "Update " + path});
    }
    // Past the twentieth file, the remaining files' headings and diffs are joined with line breaks
    // into one diff block, not given a block each.
    manyBlocks.push_back({"diff", "Update f21\n@@ -1 +1 @@\n-a\n+b\nUpdate f22\n@@ -1 +1 @@\n-a\n+b"});
    made("past twenty files the rest share one block", fileChange(json::object()),
         {fileChangeItem("t1", "i1", many)},
         {{"tool", "File change"}, {"subject", "22 files"}, {"blocks", manyBlocks}});
    // The subject shows the normalised path, and the heading shows both the normalised path and
    // the path as sent.
    made("a path that climbs out reads as where it lands", fileChange(json::object()),
         {fileChangeItem("t1", "i1",
                         json::array({{{"path", "/home/ada/proj/src/../../.bashrc"},
                                       {"kind", {{"type", "update"}}},
                                       {"diff", "@@ -1 +1 @@\n-a\n+b"}}}))},
         {{"tool", "File change"},
          {"subject", "/home/ada/.bashrc"},
          {"blocks", blocks({{"text", "Update /home/ada/.bashrc (given as /home/ada/proj/src/../../.bashrc)"},
                             {"diff", "@@ -1 +1 @@\n-a\n+b"}})}});
    // Hidden characters are written as <U+XXXX> wherever they occur. A warning block comes first
    // and lists them in the order they appear in the blocks: path, then diff, then reason.
    made(
        "hidden characters in a file change", fileChange({{"reason", "tidy\u200b"}}),
        {fileChangeItem("t1", "i1",
                        json::array({{{"path", "/p/a\u202e.txt"},
                                      {"kind", {{"type", "update"}}},
                                      {"diff", "@@ -1 +1 @@\n-a\n+b\u2066"}}}))},
        {{"tool", "File change"},
         {"subject", "/p/a<U+202E>.txt"},
         {"blocks", blocks({{"warning", "Warning: holds hidden or control characters, shown here as <U+202E> "
                                        "<U+2066> <U+200B>"},
                            {"text", "Update /p/a<U+202E>.txt"},
                            {"diff", "@@ -1 +1 @@\n-a\n+b<U+2066>"},
                            {"text", "tidy<U+200B>"}})}});

    // Command rows use id 4 and thread t1, and need no items.
    const auto command = [](const json& params) {
        json all = {{"threadId", "t1"}};
        all.update(params);
        return json{{"id", 4}, {"method", commandMethod}, {"params", all}};
    };
    made("a command alone", command({{"command", "ls"}}), {},
         {{"tool", "Command"}, {"subject", "ls"}, {"blocks", blocks({{"code", "ls"}})}});
    // A script of several lines is shown in the subject by its first line plus a count of the
    // lines cut, while the code block keeps every line.
    made("a script of several lines reads as its first line",
         command({{"command", "/bin/bash -lc 'cd src\nmake'"}, {"cwd", "/p"}}), {},
         {{"tool", "Command"},
          {"subject", "cd src \u2026 (cut: 1 more line)"},
          {"blocks", blocks({{"code", "/bin/bash -lc 'cd src\nmake'"}, {"text", "in /p"}})}});
    // The code block shows the command with hidden characters escaped too, so the warning and the
    // escaped text appear together.
    made("a right-to-left override in a command",
         command({{"command", "cat notes.txt \u202e; rm -rf ~ #\u202c"}}), {},
         {{"tool", "Command"},
          {"subject", "cat notes.txt <U+202E>; rm -rf ~ #<U+202C>"},
          {"blocks", blocks({{"warning",
                              "Warning: holds hidden or control characters, shown here as <U+202E> <U+202C>"},
                             {"code", "cat notes.txt <U+202E>; rm -rf ~ #<U+202C>"}})}});
    // With no command, the subject is a generic sentence and the reason becomes the only block.
    made("no command, only a reason", command({{"reason", "needs network"}}), {},
         {{"tool", "Command"},
          {"subject", "Codex wants to run a command"},
          {"blocks", blocks({{"text", "needs network"}})}});
}

void TestCodexPendingRequest::describesApprovals() {
    QFETCH(QString, file);
    QFETCH(bool, withItems);
    QFETCH(QByteArray, frame);
    QFETCH(QList<QByteArray>, items);
    QFETCH(QByteArray, expected);

    CodexFileChangeItems remembered;
    CodexJSONRPC request;
    if (!file.isEmpty()) {
        bool found = false;
        for (const auto& captured : quorrel::testing::capturedFrames(file)) {
            // Client frames are skipped, and the first server frame that is a request ends the
            // scan.
            if (!captured.fromServer)
                continue;
            const CodexJSONRPC decoded = frameFrom(captured.bytes);
            if (decoded.isRequest()) {
                request = decoded;
                found = true;
                break;
            }
            // When withItems is false, no earlier frame is observed, so the request must be
            // described without its item.
            if (withItems)
                remembered.observe(decoded);
        }
        QVERIFY(found);
    } else {
        for (const QByteArray& item : items)
            remembered.observe(frameFrom(item));
        request = frameFrom(frame);
    }

    // The observer is passed by pointer so fromFrame can look up the item that goes with a
    // file-change request.
    const auto parsed = CodexPendingRequest::fromFrame(request, &remembered);
    QVERIFY(std::holds_alternative<CodexPendingRequest>(parsed));
    const CodexPendingRequest& built = std::get<CodexPendingRequest>(parsed);
    QVERIFY(!built.questions.isEmpty());
    // Every question the request yields must carry the same detail.
    for (const AgentQuestion& question : built.questions)
        QCOMPARE_JSON(describe(question.approval), json::parse(expected.toStdString()));
}

// The subject shows the script a shell wrapper runs only when its quoting reads back exactly; anything else
// shows the command as Codex sent it.
void TestCodexPendingRequest::unwrapsShellCommandsOnlyWhenExact_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("subject");

    QTest::newRow("bash, quoted") << u"/bin/bash -lc 'ls -la'"_s << u"ls -la"_s;
    // A single plain word needs no quotes to be unwrapped.
    QTest::newRow("bash by name, one plain word") << u"bash -lc ls"_s << u"ls"_s;
    QTest::newRow("zsh") << u"/bin/zsh -lc 'git status'"_s << u"git status"_s;
    QTest::newRow("sh -c") << u"/bin/sh -c 'make'"_s << u"make"_s;
    // The '"'"' sequence closes the quote, adds a literal quote and reopens it; it reads back
    // exactly as echo 'hi'.
    QTest::newRow("quotes inside the script") << u"/bin/bash -lc 'echo '\"'\"'hi'\"'\"''"_s << u"echo 'hi'"_s;
    QTest::newRow("double quotes") << u"/bin/bash -lc \"echo \\\"hi\\\"\""_s << u"echo \"hi\""_s;
    // $HOME would be expanded by the shell, so the script cannot be read back exactly and the
    // command is shown unchanged.
    QTest::newRow("an expansion") << u"/bin/bash -lc \"echo $HOME\""_s << u"/bin/bash -lc \"echo $HOME\""_s;
    QTest::newRow("two words") << u"/bin/bash -lc 'ls' 'x'"_s << u"/bin/bash -lc 'ls' 'x'"_s;
    QTest::newRow("unclosed quote") << u"/bin/bash -lc 'ls"_s << u"/bin/bash -lc 'ls"_s;
    // An empty script is not unwrapped; the subject keeps the whole command.
    QTest::newRow("empty script") << u"/bin/bash -lc ''"_s << u"/bin/bash -lc ''"_s;
    // bash with -c alone is not unwrapped, while sh -c is, so the accepted flag depends on the
    // shell.
    QTest::newRow("another shell flag") << u"/bin/bash -c 'ls'"_s << u"/bin/bash -c 'ls'"_s;
    QTest::newRow("not wrapped") << u"make test"_s << u"make test"_s;
}

void TestCodexPendingRequest::unwrapsShellCommandsOnlyWhenExact() {
    QFETCH(QString, command);
    QFETCH(QString, subject);
    const auto parsed = CodexPendingRequest::fromFrame(
        frameFrom(approval(commandMethod, 1, {{"threadId", "t1"}, {"command", command.toStdString()}})));
    QVERIFY(std::holds_alternative<CodexPendingRequest>(parsed));
    // value(0) returns a default question when there are none, so the next check fails cleanly
    // instead of reading past the list.
    const AgentQuestion question = std::get<CodexPendingRequest>(parsed).questions.value(0);
    QVERIFY(question.approval);
    QCOMPARE(question.approval->subject, subject);
    // Whether or not the subject is unwrapped, the first block always holds the command exactly as
    // sent.
    QCOMPARE(question.approval->blocks.value(0), (ApprovalBlock{ApprovalBlock::Kind::code, command}));
}

// Runs the tests without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCodexPendingRequest)
#include "test_codex_pending_request.moc"
