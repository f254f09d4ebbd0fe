// SPDX-License-Identifier: MIT
#include "claude/claude_event_mapper.h"
#include "claude/claude_fixtures.h"

#include <QFile>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace quorrel;
using namespace quorrel::testing;
using json = nlohmann::json;
using namespace Qt::StringLiterals;

namespace {

// Sets both required keys after copying `extra`, so an `extra` that carries its own `session_id`
// or `hook_event_name` is overwritten; every body built here therefore has session "s1" and
// exactly the hook name passed in.
QByteArray hook(const char* name, json extra = json::object()) {
    extra["session_id"] = "s1";
    extra["hook_event_name"] = name;
    return bytes(extra);
}

} // namespace

// Each private slot is one QtTest case, and a slot ending in `_data` supplies the rows that QFETCH
// reads in the slot of the same name without that suffix.
class TestClaudeEventMapper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void minimalPayload();
    void mapsHookNames_data();
    void mapsHookNames();
    void optionalFields_data();
    void optionalFields();
    void rejectsMalformedPayloads_data();
    void rejectsMalformedPayloads();
    void everyCallIsAFreshEvent();
    void parsedPayloadIsStampedByTheGivenClock();
    void realPayloads_data();
    void realPayloads();
};

// Only the two required keys are given, so every optional field must come back empty and the
// timestamp must come from the mapper's own clock.
void TestClaudeEventMapper::minimalPayload() {
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const std::optional<AgentEvent> event =
        ClaudeEventMapper::map(R"({"session_id":"s1","hook_event_name":"Stop"})");
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QVERIFY(event);
    // The event schema version is pinned at 1 for this mapper's output.
    QCOMPARE(event->version, 1);
    QVERIFY(!event->id.isNull());
    QCOMPARE(event->agent, AgentKind::claudeCode);
    QCOMPARE(event->sessionID, QStringLiteral("s1"));
    QCOMPARE(event->kind, AgentEventKind::workStopped);
    QVERIFY(!event->cwd);
    QVERIFY(!event->pid);
    QVERIFY(!event->title);
    QVERIFY(!event->question);
    // Two clock readings bracket the call, so the stamp must be the time of mapping; a time read
    // from the payload or a fixed value would fall outside the window.
    QVERIFY(event->occurredAt >= before && event->occurredAt <= after);
    // QDateTime comparison works on instants, so the range check alone would pass for a local-time
    // stamp; this separately requires the stamp to be in UTC.
    QCOMPARE(event->occurredAt.timeSpec(), Qt::UTC);
}

// A row with an empty Kind means the mapper must return no event at all. Names are matched
// exactly, so case and a trailing space both count.
void TestClaudeEventMapper::mapsHookNames_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<AgentEventKind>>("kind");
    using Kind = std::optional<AgentEventKind>;

    QTest::newRow("SessionStart") << hook("SessionStart") << Kind(AgentEventKind::sessionStarted);
    QTest::newRow("UserPromptSubmit") << hook("UserPromptSubmit") << Kind(AgentEventKind::workStarted);
    QTest::newRow("PreToolUse") << hook("PreToolUse") << Kind(AgentEventKind::workStarted);
    QTest::newRow("PostToolUse") << hook("PostToolUse") << Kind(AgentEventKind::workStarted);
    // `is_interrupt` changes the result only when it is the JSON boolean true and only on
    // PostToolUseFailure: true gives workStopped, while false, a text "true", the number 1 or a
    // missing key all give workProgressed.
    QTest::newRow("PostToolUseFailure interrupted")
        << hook("PostToolUseFailure", {{"is_interrupt", true}}) << Kind(AgentEventKind::workStopped);
    QTest::newRow("PostToolUseFailure not interrupted")
        << hook("PostToolUseFailure", {{"is_interrupt", false}}) << Kind(AgentEventKind::workProgressed);
    QTest::newRow("PostToolUseFailure is_interrupt as text")
        << hook("PostToolUseFailure", {{"is_interrupt", "true"}}) << Kind(AgentEventKind::workProgressed);
    QTest::newRow("PostToolUseFailure is_interrupt as 1")
        << hook("PostToolUseFailure", {{"is_interrupt", 1}}) << Kind(AgentEventKind::workProgressed);
    QTest::newRow("PostToolUseFailure without is_interrupt")
        << hook("PostToolUseFailure") << Kind(AgentEventKind::workProgressed);
    // The same flag on PostToolUse is ignored, so that hook stays workStarted.
    QTest::newRow("is_interrupt ignored elsewhere")
        << hook("PostToolUse", {{"is_interrupt", true}}) << Kind(AgentEventKind::workStarted);
    QTest::newRow("Stop") << hook("Stop") << Kind(AgentEventKind::workStopped);
    QTest::newRow("SessionEnd") << hook("SessionEnd") << Kind(AgentEventKind::sessionEnded);
    QTest::newRow("sessionstart in lower case") << hook("sessionstart") << Kind();
    QTest::newRow("Notification") << hook("Notification") << Kind();
    QTest::newRow("PermissionRequest") << hook("PermissionRequest") << Kind();
    QTest::newRow("empty name") << hook("") << Kind();
    QTest::newRow("name with trailing space") << hook("Stop ") << Kind();
}

// The presence check comes first, so `*kind` is dereferenced only on rows where an event was
// expected and one was produced.
void TestClaudeEventMapper::mapsHookNames() {
    QFETCH(QByteArray, body);
    QFETCH(std::optional<AgentEventKind>, kind);
    const std::optional<AgentEvent> event = ClaudeEventMapper::map(body);
    QCOMPARE(event.has_value(), kind.has_value());
    if (event) {
        QCOMPARE(event->kind, *kind);
        QCOMPARE(event->sessionID, QStringLiteral("s1"));
    }
}

// cwd and title are kept only when they are JSON strings, and an empty string still counts. pid is
// kept only as an integral value that fits qint32.
void TestClaudeEventMapper::optionalFields_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<QString>>("cwd");
    QTest::addColumn<std::optional<qint32>>("pid");
    QTest::addColumn<std::optional<QString>>("title");
    using Text = std::optional<QString>;
    using Pid = std::optional<qint32>;

    QTest::newRow("all three") << hook("PreToolUse", {{"cwd", "/w"}, {"pid", 4242}, {"title", "T"}})
                               << Text(u"/w"_s) << Pid(4242) << Text(u"T"_s);
    QTest::newRow("numeric cwd dropped") << hook("Stop", {{"cwd", 7}}) << Text() << Pid() << Text();
    QTest::newRow("null cwd dropped") << hook("Stop", {{"cwd", nullptr}}) << Text() << Pid() << Text();
    // An empty string is a value of its own, distinct from an absent field.
    QTest::newRow("empty cwd kept") << hook("Stop", {{"cwd", ""}}) << Text(u""_s) << Pid() << Text();
    QTest::newRow("non-ASCII cwd") << hook("Stop", {{"cwd", "/home/zoë/プロジェクト"}})
                                   << Text(u"/home/zoë/プロジェクト"_s) << Pid() << Text();
    QTest::newRow("pid as text dropped") << hook("Stop", {{"pid", "4242"}}) << Text() << Pid() << Text();
    QTest::newRow("negative pid") << hook("Stop", {{"pid", -1}}) << Text() << Pid(-1) << Text();
    QTest::newRow("largest pid") << hook("Stop", {{"pid", 2147483647}}) << Text() << Pid(2147483647)
                                 << Text();
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int, so a plain
    // negative literal would have a wider type than qint32.
    QTest::newRow("smallest pid") << hook("Stop", {{"pid", -2147483648LL}}) << Text() << Pid(-2147483647 - 1)
                                  << Text();
    // 4294967296 + 4242 = 4294971538, whose low 32 bits are 4242; the row requires this to be
    // dropped rather than truncated to a pid of 4242.
    QTest::newRow("pid past 32 bits dropped, not wrapped")
        << hook("Stop", {{"pid", 4294967296LL + 4242}}) << Text() << Pid() << Text();
    // One below the smallest qint32, so it must be rejected rather than wrapped to a positive
    // number.
    QTest::newRow("pid below 32 bits dropped, not wrapped")
        << hook("Stop", {{"pid", -2147483649LL}}) << Text() << Pid() << Text();
    // The largest unsigned 64-bit value, which JSON stores as unsigned; it must not be
    // reinterpreted as -1.
    QTest::newRow("huge unsigned pid dropped")
        << hook("Stop", {{"pid", 18446744073709551615ULL}}) << Text() << Pid() << Text();
    // Raw text keeps the number written as 4242.0; a whole-valued floating-point number is
    // accepted as the integer 4242.
    QTest::newRow("pid written with a fraction part")
        << QByteArray(R"({"session_id":"s1","hook_event_name":"Stop",)"
                      R"("pid":4242.0})")
        << Text() << Pid(4242) << Text();
    // A fractional part makes the pid invalid; 4242.5 is neither rounded nor truncated.
    QTest::newRow("fractional pid dropped, not rounded")
        << hook("Stop", {{"pid", 4242.5}}) << Text() << Pid() << Text();
    // A double far outside qint32 range has to be rejected before any conversion to an integer.
    QTest::newRow("pid beyond 32 bits as a double dropped")
        << QByteArray(R"({"session_id":"s1","hook_event_name":"Stop","pid":1e300})") << Text() << Pid()
        << Text();
    QTest::newRow("numeric title dropped") << hook("Stop", {{"title", 1}}) << Text() << Pid() << Text();
}

// Every row has a valid session and hook name, so mapping must succeed and only the three optional
// fields vary.
void TestClaudeEventMapper::optionalFields() {
    QFETCH(QByteArray, body);
    QFETCH(std::optional<QString>, cwd);
    QFETCH(std::optional<qint32>, pid);
    QFETCH(std::optional<QString>, title);
    const std::optional<AgentEvent> event = ClaudeEventMapper::map(body);
    QVERIFY(event);
    QCOMPARE(event->cwd, cwd);
    QCOMPARE(event->pid, pid);
    QCOMPARE(event->title, title);
}

// Each row must yield no event. The body may be empty, not JSON, cut short, followed by extra
// text, or not an object at the top level; either required key may be missing or have the wrong
// type; or the bytes may not be valid UTF-8.
void TestClaudeEventMapper::rejectsMalformedPayloads_data() {
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("empty body") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("session_id=s1&hook_event_name=Stop");
    QTest::newRow("truncated JSON") << QByteArray(R"({"session_id":"s1","hook_event_name":"Stop")");
    QTest::newRow("trailing garbage") << QByteArray(R"({"session_id":"s1","hook_event_name":"Stop"} x)");
    QTest::newRow("top-level array") << QByteArray(R"([{"session_id":"s1","hook_event_name":"Stop"}])");
    QTest::newRow("top-level string") << QByteArray(R"("Stop")");
    QTest::newRow("numeric session_id") << QByteArray(R"({"session_id":1,"hook_event_name":"Stop"})");
    QTest::newRow("null session_id") << QByteArray(R"({"session_id":null,"hook_event_name":"Stop"})");
    QTest::newRow("no session_id") << QByteArray(R"({"hook_event_name":"Stop"})");
    QTest::newRow("no hook_event_name") << QByteArray(R"({"session_id":"s1"})");
    QTest::newRow("numeric hook_event_name") << QByteArray(R"({"session_id":"s1","hook_event_name":3})");
    // The byte 0xFF never occurs in valid UTF-8, so this session id is not a valid string.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"session_id\":\"s\xff\",\"hook_event_name\":\"Stop\"}");
}

void TestClaudeEventMapper::rejectsMalformedPayloads() {
    QFETCH(QByteArray, body);
    QVERIFY(!ClaudeEventMapper::map(body));
}

// Mapping identical bytes twice must produce distinct ids, so a new id is made on each call.
void TestClaudeEventMapper::everyCallIsAFreshEvent() {
    const QByteArray body = fixture("Stop.json");
    const std::optional<AgentEvent> first = ClaudeEventMapper::map(body);
    const std::optional<AgentEvent> second = ClaudeEventMapper::map(body);
    QVERIFY(first && second);
    QVERIFY(first->id != second->id);
    // Greater than or equal, because both calls can land on the same clock tick.
    QVERIFY(second->occurredAt >= first->occurredAt);
    QCOMPARE(second->sessionID, first->sessionID);
}

// fromJson takes an already parsed document and a clock callable. The test shows that map differs
// from it only in the id and in the time taken from the real clock.
void TestClaudeEventMapper::parsedPayloadIsStampedByTheGivenClock() {
    const QByteArray body = fixture("Stop.json");
    const QDateTime fixed(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // This overload of parse throws on bad input; the fixture is valid JSON, so no error handling
    // is needed here.
    const nlohmann::json root = nlohmann::json::parse(body.toStdString());
    const std::optional<AgentEvent> event = ClaudeEventMapper::fromJson(root, [fixed] { return fixed; });
    QVERIFY(event);
    QCOMPARE(event->occurredAt, fixed);
    // Apart from its id and time, the same event as from the bytes.
    std::optional<AgentEvent> fromBytes = ClaudeEventMapper::map(body);
    QVERIFY(fromBytes);
    // Copying the id and time over leaves AgentEvent's equality to compare every remaining field,
    // so the two paths must agree on all of them.
    fromBytes->id = event->id;
    fromBytes->occurredAt = fixed;
    QCOMPARE(*fromBytes, *event);
}

// Each row name is also the fixture file name passed to `fixture`, so every recorded payload has
// one row.
void TestClaudeEventMapper::realPayloads_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<AgentEventKind>>("kind");
    QTest::addColumn<QString>("sessionID");
    using Kind = std::optional<AgentEventKind>;

    const auto row = [](const char* name, Kind kind, const char* sessionID) {
        QTest::newRow(name) << fixture(name) << kind << QString::fromUtf8(sessionID);
    };
    row("SessionStart-startup.json", AgentEventKind::sessionStarted, "cf70af72-6a48-42ff-aee7-028d47e36733");
    row("SessionStart-clear.json", AgentEventKind::sessionStarted, "71a62147-9e6d-4d7e-b81b-54900227bfa9");
    row("UserPromptSubmit.json", AgentEventKind::workStarted, "cf70af72-6a48-42ff-aee7-028d47e36733");
    row("PreToolUse-Bash.json", AgentEventKind::workStarted, "4417405e-3010-4138-9d45-d8d5524e350c");
    row("PreToolUse-AskUserQuestion.json", AgentEventKind::workStarted,
        "cf70af72-6a48-42ff-aee7-028d47e36733");
    row("PostToolUse-Bash.json", AgentEventKind::workStarted, "4417405e-3010-4138-9d45-d8d5524e350c");
    row("PostToolUse-AskUserQuestion.json", AgentEventKind::workStarted,
        "cf70af72-6a48-42ff-aee7-028d47e36733");
    row("PostToolUseFailure-Bash.json", AgentEventKind::workProgressed,
        "4417405e-3010-4138-9d45-d8d5524e350c");
    row("Stop.json", AgentEventKind::workStopped, "cf70af72-6a48-42ff-aee7-028d47e36733");
    row("SessionEnd-clear.json", AgentEventKind::sessionEnded, "fb38e5d0-9b79-4ee9-afe5-e42e351c3ef0");
    row("SessionEnd-other.json", AgentEventKind::sessionEnded, "51c8be9f-c138-4c58-a8e1-c2eeed797082");
    row("SessionEnd-prompt_input_exit.json", AgentEventKind::sessionEnded,
        "cf70af72-6a48-42ff-aee7-028d47e36733");
    // Claude Code runs the Notification hook too, but it says nothing about the session's state.
    row("Notification-idle_prompt.json", Kind(), "");
    row("Notification-permission_prompt.json", Kind(), "");
    row("PermissionRequest-raw-body.json", Kind(), "");
}

// The early return keeps the dereference of `kind` to rows that expect an event; all mapped
// fixtures share the same cwd.
void TestClaudeEventMapper::realPayloads() {
    QFETCH(QByteArray, body);
    QFETCH(std::optional<AgentEventKind>, kind);
    QFETCH(QString, sessionID);
    const std::optional<AgentEvent> event = ClaudeEventMapper::map(body);
    QCOMPARE(event.has_value(), kind.has_value());
    if (!event)
        return;
    QCOMPARE(event->kind, *kind);
    QCOMPARE(event->agent, AgentKind::claudeCode);
    QCOMPARE(event->sessionID, sessionID);
    QCOMPARE(event->cwd, std::optional(u"/home/ada/proj"_s));
    // The real payloads carry neither.
    QVERIFY(!event->pid);
    QVERIFY(!event->title);
}

// Builds main around a QCoreApplication. The included moc output is needed because a Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestClaudeEventMapper)
#include "test_claude_event_mapper.moc"
