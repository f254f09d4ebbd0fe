// SPDX-License-Identifier: MIT
#include "claude/claude_fixtures.h"
#include "claude/claude_permission_request.h"
#include "support/claude_permission_body.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace quorrel;
using namespace quorrel::testing;
using namespace Qt::StringLiterals;
using json = nlohmann::json;

namespace {

// Parses the whole byte array as JSON through its iterators. It is used only on bodies these tests
// build or load from fixtures, so a parse error would end the test with an exception.
json parse(const QByteArray& body) {
    return json::parse(body.cbegin(), body.cend());
}

// A permission request for AskUserQuestion with the given questions and request id "r".
QByteArray askRequest(json questions) {
    // Session id "s1" is the value that usesGivenRequestIDAndCountsSkippedOptions checks for
    // bodies built this way.
    return bytes(claudePermissionPayload(QStringLiteral("s1"), {{"questions", std::move(questions)}}, "r"));
}

// Unwraps decode's variant and stops the whole run with qFatal on an error. Tests that need a
// request can use the result directly. The failure cases call decode themselves instead (see
// decodeFailures).
ClaudePermissionRequest decoded(const QByteArray& body) {
    auto result = ClaudePermissionRequest::decode(body);
    if (!std::holds_alternative<ClaudePermissionRequest>(result))
        qFatal("decode failed with error %d", int(std::get<ClaudePermissionError>(result)));
    return std::get<ClaudePermissionRequest>(std::move(result));
}

// JSON values are compared through their compact text, which is canonical because keys are kept sorted.
QString text(const json& value) {
    return QString::fromStdString(value.dump());
}

// Follows hookSpecificOutput.decision.updatedInput.answers, the path where response() puts one
// answer string per prompt. at() throws rather than inserting, so a missing level cannot pass
// silently.
const json& answersOf(const json& response) {
    return response.at("hookSpecificOutput").at("decision").at("updatedInput").at("answers");
}

} // namespace

// Slots above the blank line test decoding; slots below it test the response built from answers
// and the fallback reply.
class TestClaudePermissionRequest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decodesRealRequest();
    void decodesRealMultiSelectRequest();
    void generatedRequestIDsDiffer();
    void usesGivenRequestIDAndCountsSkippedOptions();
    void questionDetails_data();
    void questionDetails();
    void emptyQuestionListIsAccepted();
    void decodeFailures_data();
    void decodeFailures();

    void responseCarriesToolInputAndAnswers();
    void answerEncoding_data();
    void answerEncoding();
    void laterQuestionWithSamePromptReplacesEarlier();
    void responseReplacesExistingAnswersAndIgnoresUnknownIDs();
    void fallbackIsNoDecision();
};

// Question ids are the request id plus ":<question index>", and choice ids add ":<option index>".
// Each choice's value equals its label, and toolInput is the fixture's tool_input unchanged.
void TestClaudePermissionRequest::decodesRealRequest() {
    const QByteArray body = fixture("PermissionRequest-AskUserQuestion.json");
    const ClaudePermissionRequest request = decoded(body);

    QCOMPARE(request.sessionID, u"6bb40e32-e2fd-49e9-b90c-c313f776c533"_s);
    // Claude Code sends no permission_request_id, so the id is ours: a canonical upper-case UUID.
    static const QRegularExpression upperUuid(
        u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    // QVERIFY2 prints the id itself when the pattern does not match.
    QVERIFY2(upperUuid.match(request.requestID).hasMatch(), qPrintable(request.requestID));
    // The pattern checks only the shape and case; QUuid confirms that the text parses as a
    // non-null UUID.
    QVERIFY(!QUuid::fromString(request.requestID).isNull());

    const QString r = request.requestID;
    QCOMPARE(request.questions.size(), 1);
    // AgentChoice fields are id, label, description, value; here every value repeats its label.
    const AgentQuestion expected{
        r + u":0"_s,
        u"Which database should the demo use?"_s,
        {AgentChoice{r + u":0:0"_s, u"SQLite"_s, u"Single file, no server"_s, u"SQLite"_s},
         AgentChoice{r + u":0:1"_s, u"PostgreSQL"_s, u"Full SQL server"_s, u"PostgreSQL"_s},
         AgentChoice{r + u":0:2"_s, u"None"_s, u"Keep data in memory"_s, u"None"_s}},
        /*allowsFreeText=*/true,
        /*isMultiSelect=*/false};
    QCOMPARE(request.questions.first(), expected);
    // Compared as JSON values, so the fixture's whitespace and key order do not matter.
    QVERIFY(request.toolInput == parse(body).at("tool_input"));

    // The compact body as it came over the wire decodes to the same questions.
    const ClaudePermissionRequest raw = decoded(fixture("PermissionRequest-raw-body.json"));
    QCOMPARE(raw.questions.size(), 1);
    QCOMPARE(raw.questions.first().prompt, expected.prompt);
    QCOMPARE(raw.questions.first().choices.size(), 3);
    QVERIFY(raw.toolInput == request.toolInput);
}

// Question indices run across the request, while choice indices restart at 0 inside each question:
// the second question's choices are ":1:0" to ":1:2".
void TestClaudePermissionRequest::decodesRealMultiSelectRequest() {
    const ClaudePermissionRequest request = decoded(fixture("PermissionRequest-multiselect.json"));
    QCOMPARE(request.questions.size(), 2);
    QCOMPARE(request.questions[0].id, request.requestID + u":0"_s);
    QCOMPARE(request.questions[0].isMultiSelect, false);
    QCOMPARE(request.questions[1].id, request.requestID + u":1"_s);
    QCOMPARE(request.questions[1].prompt, u"Which features do you want to enable?"_s);
    QCOMPARE(request.questions[1].isMultiSelect, true);
    QCOMPARE(request.questions[1].allowsFreeText, true);
    QStringList ids, labels;
    for (const AgentChoice& choice : request.questions[1].choices) {
        ids.append(choice.id);
        labels.append(choice.label);
    }
    const QString q = request.requestID + u":1:"_s;
    QCOMPARE(ids, QStringList({q + u'0', q + u'1', q + u'2'}));
    QCOMPARE(labels, QStringList({u"Logging"_s, u"Metrics"_s, u"Tracing"_s}));
}

// Each decode of a body without its own request id generates a fresh id, so the id is not derived
// from the body's content.
void TestClaudePermissionRequest::generatedRequestIDsDiffer() {
    const QByteArray body = fixture("PermissionRequest-raw-body.json");
    QVERIFY(decoded(body).requestID != decoded(body).requestID);
}

// Options without a string label, and entries that are not objects, are skipped. The kept ones
// keep their index in the original array: A, C and F get 0, 2 and 5, not 0, 1 and 2. The id "r"
// comes from the payload rather than being generated.
void TestClaudePermissionRequest::usesGivenRequestIDAndCountsSkippedOptions() {
    const ClaudePermissionRequest request = decoded(askRequest(json::array({{{"question", "Pick"},
                                                                             {"options",
                                                                              {{{"label", "A"}},
                                                                               {{"description", "no label"}},
                                                                               {{"label", "C"}},
                                                                               {{"label", 4}},
                                                                               "not an option",
                                                                               {{"label", "F"}}}}}})));
    QCOMPARE(request.requestID, u"r"_s);
    QCOMPARE(request.sessionID, u"s1"_s);
    QCOMPARE(request.questions.size(), 1);
    QCOMPARE(request.questions[0].id, u"r:0"_s);
    QStringList ids;
    for (const AgentChoice& choice : request.questions[0].choices)
        ids.append(choice.id);
    QCOMPARE(ids, QStringList({u"r:0:0"_s, u"r:0:2"_s, u"r:0:5"_s}));
}

void TestClaudePermissionRequest::questionDetails_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<AgentQuestion>("expected");

    // Only the choices and the multi-select flag vary between rows. Id "r:0", prompt "Q?" and
    // allowsFreeText true are fixed.
    const auto question = [](QList<AgentChoice> choices, bool multi) {
        return AgentQuestion{u"r:0"_s, u"Q?"_s, std::move(choices), true, multi};
    };
    // An option with just a label: its description is nullopt and its value is the label.
    const AgentChoice a{u"r:0:0"_s, u"A"_s, std::nullopt, u"A"_s};

    // Only the JSON boolean true turns multi-select on. The string "true" and the number 1 both
    // read as false rather than failing the decode.
    QTest::newRow("multiSelect true")
        << askRequest({{{"question", "Q?"}, {"multiSelect", true}}}) << question({}, true);
    QTest::newRow("multiSelect as text is false")
        << askRequest({{{"question", "Q?"}, {"multiSelect", "true"}}}) << question({}, false);
    QTest::newRow("multiSelect as 1 is false")
        << askRequest({{{"question", "Q?"}, {"multiSelect", 1}}}) << question({}, false);
    QTest::newRow("no options") << askRequest({{{"question", "Q?"}}}) << question({}, false);
    // An options object instead of an array yields no choices, not an error.
    QTest::newRow("options not an array")
        << askRequest({{{"question", "Q?"}, {"options", {{"label", "A"}}}}}) << question({}, false);
    QTest::newRow("option without description")
        << askRequest({{{"question", "Q?"}, {"options", {{{"label", "A"}}}}}}) << question({a}, false);
    // A non-string description is dropped to nullopt, while the option itself is kept.
    QTest::newRow("numeric description dropped")
        << askRequest({{{"question", "Q?"}, {"options", {{{"label", "A"}, {"description", 3}}}}}})
        << question({a}, false);
    // The label is neither trimmed nor unescaped. Leading and trailing spaces, non-ASCII letters
    // and quotes reach both label and value as sent.
    QTest::newRow("label is the value, kept as is")
        << askRequest({{{"question", "Q?"}, {"options", {{{"label", " Ünïcode, \"quoted\" "}}}}}})
        << question({AgentChoice{u"r:0:0"_s, u" Ünïcode, \"quoted\" "_s, std::nullopt,
                                 u" Ünïcode, \"quoted\" "_s}},
                    false);
}

// Every row must decode to exactly one question equal to the expected one.
void TestClaudePermissionRequest::questionDetails() {
    QFETCH(QByteArray, body);
    QFETCH(AgentQuestion, expected);
    const ClaudePermissionRequest request = decoded(body);
    QCOMPARE(request.questions.size(), 1);
    QCOMPARE(request.questions.first(), expected);
}

// An empty questions array decodes to a request with no questions. A missing questions key is an
// error instead (see "no questions" in decodeFailures_data).
void TestClaudePermissionRequest::emptyQuestionListIsAccepted() {
    const ClaudePermissionRequest request = decoded(askRequest(json::array()));
    QVERIFY(request.questions.isEmpty());
    QCOMPARE(request.requestID, u"r"_s);
}

// Three levels of failure: notJSON for bytes that do not parse, notQuestion for a body of the
// wrong shape, and invalid when the shape is right but a question's text is missing or not a
// string.
void TestClaudePermissionRequest::decodeFailures_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<ClaudePermissionError>("error");

    json valid = parse(fixture("PermissionRequest-AskUserQuestion.json"));
    // Each row edits a fresh copy of the fixture, so rows do not affect each other. operator[]
    // with a JSON pointer creates the target if it is absent.
    const auto with = [&valid](const json::json_pointer& path, json value) {
        json changed = valid;
        changed[path] = std::move(value);
        return bytes(changed);
    };
    // Removes one top-level key from a copy of the fixture.
    const auto without = [&valid](const char* key) {
        json changed = valid;
        changed.erase(key);
        return bytes(changed);
    };

    QTest::newRow("empty body") << QByteArray() << ClaudePermissionError::notJSON;
    QTest::newRow("not JSON") << QByteArray("question=Which?") << ClaudePermissionError::notJSON;
    // Dropping the last byte of the compact body leaves the outer object unclosed.
    QTest::newRow("truncated JSON") << fixture("PermissionRequest-raw-body.json").chopped(1)
                                    << ClaudePermissionError::notJSON;
    // The lone 0xC3 lead byte makes the string invalid UTF-8. This is rejected as notJSON at
    // parsing, before session_id is looked at.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"session_id\":\"\xc3\"}")
                                   << ClaudePermissionError::notJSON;

    // Valid JSON that is not an object fails the shape check, not the parse.
    QTest::newRow("top-level array") << QByteArray("[]") << ClaudePermissionError::notQuestion;
    QTest::newRow("numeric session_id")
        << with("/session_id"_json_pointer, 1) << ClaudePermissionError::notQuestion;
    QTest::newRow("no session_id") << without("session_id") << ClaudePermissionError::notQuestion;
    QTest::newRow("no tool_name") << without("tool_name") << ClaudePermissionError::notQuestion;
    // An empty tool_name is rejected just like a missing one.
    QTest::newRow("empty tool_name") << with("/tool_name"_json_pointer, "")
                                     << ClaudePermissionError::notQuestion;
    QTest::newRow("tool_input an array")
        << with("/tool_input"_json_pointer, json::array()) << ClaudePermissionError::notQuestion;
    // A tool_input without a questions array, as for a shell command, is not a question request at
    // all.
    QTest::newRow("no questions") << with("/tool_input"_json_pointer, {{"command", "ls"}})
                                  << ClaudePermissionError::notQuestion;
    QTest::newRow("questions an object") << with("/tool_input/questions"_json_pointer, {{"question", "Q?"}})
                                         << ClaudePermissionError::notQuestion;
    // The fixture has one question, so this appends a second element that is a plain string. One
    // element of the wrong type rejects the whole list as notQuestion.
    QTest::newRow("a question that is not an object")
        << with("/tool_input/questions/1"_json_pointer, "Q?") << ClaudePermissionError::notQuestion;
    // The shape is checked before any question's text.
    QTest::newRow("questions an object and a question without text")
        << with("/tool_input/questions"_json_pointer, {{"options", json::array()}})
        << ClaudePermissionError::notQuestion;

    // The appended question is an object, so the shape passes; its missing text makes the request
    // invalid rather than notQuestion.
    QTest::newRow("question without text, other questions fine")
        << with("/tool_input/questions/1"_json_pointer, {{"header", "H"}, {"options", json::array()}})
        << ClaudePermissionError::invalid;
    // Question text that is a number counts as invalid, not as notQuestion.
    QTest::newRow("numeric question text")
        << with("/tool_input/questions/0/question"_json_pointer, 5) << ClaudePermissionError::invalid;
}

// Calls decode directly, since decoded() would abort on the very errors these rows expect.
void TestClaudePermissionRequest::decodeFailures() {
    QFETCH(QByteArray, body);
    QFETCH(ClaudePermissionError, error);
    const auto result = ClaudePermissionRequest::decode(body);
    QVERIFY(std::holds_alternative<ClaudePermissionError>(result));
    QCOMPARE(std::get<ClaudePermissionError>(result), error);
}

void TestClaudePermissionRequest::responseCarriesToolInputAndAnswers() {
    const QByteArray body = fixture("PermissionRequest-multiselect.json");
    const ClaudePermissionRequest request = decoded(body);
    const QString r = request.requestID;
    // The answer map is keyed by question id, and each value is the list of chosen or typed
    // strings.
    const json response =
        request.response({{r + u":0"_s, {u"PostgreSQL"_s}}, {r + u":1"_s, {u"Logging"_s, u"Tracing"_s}}});

    // The form Claude Code 2.1 accepts: the tool input, questions unchanged, plus one string per question.
    json updatedInput = parse(body).at("tool_input");
    // In the reply, answers are keyed by the prompt text, not by question id. Multi-select values
    // are joined with ", ".
    updatedInput["answers"] = {{"Which database should the demo use?", "PostgreSQL"},
                               {"Which features do you want to enable?", "Logging, Tracing"}};
    const json expected = {{"hookSpecificOutput",
                            {{"hookEventName", "PermissionRequest"},
                             {"decision", {{"behavior", "allow"}, {"updatedInput", updatedInput}}}}}};
    // Equal compact dumps mean equal JSON here. This also catches extra or missing keys anywhere
    // in the reply.
    QCOMPARE(text(response), text(expected));
}

// Single-select sends only the first value. Multi-select joins values in the order given, not the
// options' order. A missing or empty list still sends the prompt with an empty string.
void TestClaudePermissionRequest::answerEncoding_data() {
    QTest::addColumn<bool>("multiSelect");
    QTest::addColumn<std::optional<QStringList>>("answers");
    QTest::addColumn<QString>("sent");
    using Answers = std::optional<QStringList>;

    QTest::newRow("single, one value") << false << Answers(QStringList{u"A"_s}) << u"A"_s;
    QTest::newRow("single, two values: the first") << false << Answers(QStringList{u"A"_s, u"B"_s}) << u"A"_s;
    QTest::newRow("single, typed text")
        << false << Answers(QStringList{u"something else"_s}) << u"something else"_s;
    QTest::newRow("single, empty list") << false << Answers(QStringList()) << QString();
    QTest::newRow("single, unanswered") << false << Answers() << QString();
    QTest::newRow("multi, two values in order") << true << Answers(QStringList{u"B"_s, u"A"_s}) << u"B, A"_s;
    QTest::newRow("multi, one value") << true << Answers(QStringList{u"A"_s}) << u"A"_s;
    QTest::newRow("multi, unanswered") << true << Answers() << QString();
}

void TestClaudePermissionRequest::answerEncoding() {
    QFETCH(bool, multiSelect);
    QFETCH(std::optional<QStringList>, answers);
    QFETCH(QString, sent);
    const ClaudePermissionRequest request =
        decoded(askRequest({{{"question", "Q?"},
                             {"options", {{{"label", "A"}}, {{"label", "B"}}}},
                             {"multiSelect", multiSelect}}}));
    // For the unanswered rows the map stays empty, so the question id is absent rather than mapped
    // to an empty list.
    AnswerMap map;
    if (answers)
        map.insert(u"r:0"_s, *answers);
    // Each row expects exactly one answer entry, keyed "Q?".
    QCOMPARE(text(answersOf(request.response(map))), text(json({{"Q?", sent.toStdString()}})));
}

// Because answers are keyed by prompt, a later question with the same prompt overwrites the
// earlier one's entry. "x, y" from r:2 replaces "first" from r:0.
void TestClaudePermissionRequest::laterQuestionWithSamePromptReplacesEarlier() {
    const ClaudePermissionRequest request = decoded(askRequest(
        {{{"question", "Same?"}}, {{"question", "Other?"}}, {{"question", "Same?"}, {"multiSelect", true}}}));
    const json answers = answersOf(
        request.response({{u"r:0"_s, {u"first"_s}}, {u"r:1"_s, {u"o"_s}}, {u"r:2"_s, {u"x"_s, u"y"_s}}}));
    QCOMPARE(text(answers), text(json({{"Same?", "x, y"}, {"Other?", "o"}})));

    // Unanswered, the later question still wins, with its empty answer.
    QCOMPARE(text(answersOf(request.response({{u"r:0"_s, {u"first"_s}}}))),
             text(json({{"Same?", ""}, {"Other?", ""}})));
}

void TestClaudePermissionRequest::responseReplacesExistingAnswersAndIgnoresUnknownIDs() {
    // Stale answers and an extra metadata key are added to tool_input before decoding, so the
    // request carries them.
    json payload = parse(askRequest({{{"question", "Q?"}}}));
    payload["tool_input"]["answers"] = {{"Stale?", "old"}};
    payload["tool_input"]["metadata"] = {{"source", "remember"}};
    const ClaudePermissionRequest request = decoded(bytes(payload));

    const json response =
        request.response({{u"r:0"_s, {u"new"_s}}, {u"r:9"_s, {u"ignored"_s}}, {u"x"_s, {}}});
    const json& updatedInput = response.at("hookSpecificOutput").at("decision").at("updatedInput");
    // Existing answers are replaced wholesale, not merged: "Stale?" is gone. The ids r:9 and "x"
    // match no question and add nothing.
    QCOMPARE(text(updatedInput.at("answers")), text({{"Q?", "new"}}));
    QCOMPARE(text(updatedInput.at("metadata")), text(payload["tool_input"]["metadata"]));
    QCOMPARE(text(updatedInput.at("questions")), text(payload["tool_input"]["questions"]));
    // The top-level reply holds only hookSpecificOutput.
    QCOMPARE(response.size(), 1u);
    // The request itself is left as received.
    QCOMPARE(text(request.toolInput), text(payload["tool_input"]));
}

// The fallback is an empty JSON object, and fallbackBytes is exactly what bytes() makes of it,
// "{}".
void TestClaudePermissionRequest::fallbackIsNoDecision() {
    QVERIFY(ClaudePermissionRequest::safeFallback() == json::object());
    QCOMPARE(ClaudePermissionRequest::fallbackBytes(), QByteArray("{}"));
    QCOMPARE(bytes(ClaudePermissionRequest::safeFallback()), ClaudePermissionRequest::fallbackBytes());
}

// Runs the test class under a non-GUI application object.
QTEST_GUILESS_MAIN(TestClaudePermissionRequest)
#include "test_claude_permission_request.moc"
