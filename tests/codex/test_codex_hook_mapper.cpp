// SPDX-License-Identifier: MIT
#include "codex/codex_hook_mapper.h"

#include <QTest>
#include <nlohmann/json.hpp>

using namespace quorrel;

namespace {

// What Codex 0.177 handed its notify program at the end of a turn (paths rewritten).
const QByteArray capturedTurnComplete = R"({"type":"agent-turn-complete",)"
                                        R"("thread-id":"01a27e36-8cac-7b03-b8c1-eea56e0c7b9a",)"
                                        R"("turn-id":"01a27e36-8d33-7b73-bc90-a5e631e77486",)"
                                        R"("cwd":"/home/ada/proj","client":"quorrel",)"
                                        R"("input-messages":["Quorrel e2e: please run the test command"],)"
                                        R"("last-assistant-message":"Mock model saw the tool result"})";

} // namespace

// Drives the mapper from two directions. map() takes raw notify bytes and stamps the event with
// the current UTC time. fromJson() takes an already-parsed root and a caller-supplied clock. Both
// must yield an optional that is empty for every payload they refuse.
class TestCodexHookMapper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row pairs a notify body with the event kind, session ID and working directory the
    // mapped event must carry; the fields that never vary are checked once in mapsPayloads.
    void mapsPayloads_data();
    void mapsPayloads();
    void rejectsPayloads_data();
    void rejectsPayloads();
    void everyCallIsAFreshEvent();
    void parsedPayloadIsStampedByTheGivenClock();
};

void TestCodexHookMapper::mapsPayloads_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<AgentEventKind>("kind");
    QTest::addColumn<QString>("sessionID");
    QTest::addColumn<std::optional<QString>>("cwd");

    // The captured body carries keys the mapper never reads (turn-id, client, input-messages,
    // last-assistant-message); thread-id becomes sessionID and cwd is copied through.
    QTest::newRow("captured agent-turn-complete") << capturedTurnComplete << AgentEventKind::workStopped
                                                  << QStringLiteral("01a27e36-8cac-7b03-b8c1-eea56e0c7b9a")
                                                  << std::optional(QStringLiteral("/home/ada/proj"));
    QTest::newRow("agent-turn-complete with cwd")
        << QByteArray(R"({"type":"agent-turn-complete","thread-id":"t","cwd":"/w"})")
        << AgentEventKind::workStopped << QStringLiteral("t") << std::optional(QStringLiteral("/w"));
    // Without a cwd key the expected cwd is an empty optional, not an empty string; session-start
    // gives sessionStarted and turn-start gives workStarted.
    QTest::newRow("session-start") << QByteArray(R"({"type":"session-start","thread-id":"t"})")
                                   << AgentEventKind::sessionStarted << QStringLiteral("t")
                                   << std::optional<QString>();
    QTest::newRow("turn-start") << QByteArray(R"({"type":"turn-start","thread-id":"t"})")
                                << AgentEventKind::workStarted << QStringLiteral("t")
                                << std::optional<QString>();
    // JSON null in an optional string field reads as absent, whereas a present value of another
    // kind rejects the payload (see the numeric cwd and turn-id rows in rejectsPayloads).
    QTest::newRow("null optionals count as absent")
        << QByteArray(R"({"type":"turn-start","thread-id":"t","cwd":null,"turn-id":null,)"
                      R"("last-assistant-message":null})")
        << AgentEventKind::workStarted << QStringLiteral("t") << std::optional<QString>();
    // Only keys the mapper reads are type-checked, so a numeric client and an object
    // input-messages pass untouched.
    QTest::newRow("unknown keys of any type are ignored")
        << QByteArray(R"({"type":"turn-start","thread-id":"t","client":7,"input-messages":{}})")
        << AgentEventKind::workStarted << QStringLiteral("t") << std::optional<QString>();
}

void TestCodexHookMapper::mapsPayloads() {
    QFETCH(QByteArray, body);
    QFETCH(AgentEventKind, kind);
    QFETCH(QString, sessionID);
    QFETCH(std::optional<QString>, cwd);

    // The call sits between two UTC clock reads, so the stamp map() applies must fall inside that
    // window; the later timeSpec check also rules out a local-time stamp.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const std::optional<AgentEvent> event = CodexHookMapper::map(body);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QVERIFY(event);
    // These fields are fixed by the mapper whatever the payload says: version 1, no pid, no
    // question, the constant title, and a non-null id generated per call.
    QCOMPARE(event->version, 1);
    QVERIFY(!event->id.isNull());
    QCOMPARE(event->agent, AgentKind::codex);
    QCOMPARE(event->sessionID, sessionID);
    QCOMPARE(event->kind, kind);
    QCOMPARE(event->cwd, cwd);
    QCOMPARE(event->pid, std::optional<qint32>());
    QCOMPARE(event->title, std::optional(QStringLiteral("Codex (status only)")));
    QVERIFY(!event->question);
    QVERIFY(event->occurredAt >= before && event->occurredAt <= after);
    QCOMPARE(event->occurredAt.timeSpec(), Qt::UTC);
}

// Every row must map to an empty optional, covering wrong or missing type and thread-id, optional
// fields of the wrong kind, roots that are not objects, and bytes that do not parse.
void TestCodexHookMapper::rejectsPayloads_data() {
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("another type") << QByteArray(R"({"type":"approval-requested","thread-id":"t"})");
    // Type matching is exact and case-sensitive, so only the lowercase spelling is recognised.
    QTest::newRow("type in other case") << QByteArray(R"({"type":"Agent-Turn-Complete","thread-id":"t"})");
    QTest::newRow("no thread-id") << QByteArray(R"({"type":"agent-turn-complete","cwd":"/w"})");
    QTest::newRow("numeric thread-id") << QByteArray(R"({"type":"agent-turn-complete","thread-id":42})");
    QTest::newRow("null thread-id") << QByteArray(R"({"type":"agent-turn-complete","thread-id":null})");
    QTest::newRow("no type") << QByteArray(R"({"thread-id":"t"})");
    QTest::newRow("numeric type") << QByteArray(R"({"type":1,"thread-id":"t"})");
    // A present, non-null optional field of the wrong kind fails the whole payload rather than
    // being dropped.
    QTest::newRow("numeric cwd") << QByteArray(R"({"type":"agent-turn-complete","thread-id":"t","cwd":1})");
    QTest::newRow("numeric turn-id") << QByteArray(
        R"({"type":"agent-turn-complete","thread-id":"t","turn-id":1})");
    QTest::newRow("object last-assistant-message")
        << QByteArray(R"({"type":"agent-turn-complete","thread-id":"t","last-assistant-message":{}})");
    QTest::newRow("array") << QByteArray(R"([{"type":"agent-turn-complete","thread-id":"t"}])");
    QTest::newRow("not JSON") << QByteArray("type=agent-turn-complete");
    QTest::newRow("empty body") << QByteArray();
    // Cutting the final closing brace off the captured body leaves JSON that no longer parses.
    QTest::newRow("truncated") << capturedTurnComplete.left(capturedTurnComplete.size() - 1);
    // A payload in another hook format has neither type nor thread-id and must not be mistaken for
    // a notify body.
    QTest::newRow("a Claude Code hook payload")
        << QByteArray(R"({"session_id":"s","hook_event_name":"Stop"})");
}

void TestCodexHookMapper::rejectsPayloads() {
    QFETCH(QByteArray, body);
    QVERIFY(!CodexHookMapper::map(body));
}

// Identical bytes mapped twice give distinct ids, so the id is generated per call rather than
// derived from the payload; the session ID still comes from thread-id and matches.
void TestCodexHookMapper::everyCallIsAFreshEvent() {
    const std::optional<AgentEvent> first = CodexHookMapper::map(capturedTurnComplete);
    const std::optional<AgentEvent> second = CodexHookMapper::map(capturedTurnComplete);
    QVERIFY(first && second);
    QVERIFY(first->id != second->id);
    QVERIFY(second->occurredAt >= first->occurredAt);
    QCOMPARE(second->sessionID, first->sessionID);
}

// QTEST_GUILESS_MAIN produces a main() that runs every private slot without a GUI application; it
// only names the class, so its place before the last slot's definition does not matter.
QTEST_GUILESS_MAIN(TestCodexHookMapper)
void TestCodexHookMapper::parsedPayloadIsStampedByTheGivenClock() {
    const QDateTime fixed(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const nlohmann::json root = nlohmann::json::parse(capturedTurnComplete.toStdString());
    // The lambda is the injected clock, so occurredAt must equal the fixed instant exactly instead
    // of falling inside a window.
    const std::optional<AgentEvent> event = CodexHookMapper::fromJson(root, [fixed] { return fixed; });
    QVERIFY(event);
    QCOMPARE(event->occurredAt, fixed);
    // Apart from its id and time, the same event as from the bytes.
    std::optional<AgentEvent> fromBytes = CodexHookMapper::map(capturedTurnComplete);
    QVERIFY(fromBytes);
    // Overwriting the two per-call fields lets the full equality check cover every remaining
    // field, showing both entry points fill them identically.
    fromBytes->id = event->id;
    fromBytes->occurredAt = fixed;
    QCOMPARE(*fromBytes, *event);
}

#include "test_codex_hook_mapper.moc"
