// SPDX-License-Identifier: MIT
#include "captured_frames.h"
#include "codex/codex_app_server_event_mapper.h"

#include <QTest>

using namespace quorrel;
using json = nlohmann::json;

namespace {

// Builds a notification frame with only a method and, unless params is JSON null, params; id and
// result stay at their defaults. This is how the table's "null" rows produce a frame that has no
// params at all, rather than params holding null.
CodexJSONRPC notification(const char* method, const json& params) {
    CodexJSONRPC frame;
    frame.method = QString::fromLatin1(method);
    if (!params.is_null())
        frame.params = params;
    return frame;
}

} // namespace

// Checks CodexAppServerEventMapper::event, which turns one server frame into at most one
// AgentEvent: which methods map to which kind, where the session id and cwd are read from, and
// which fields stay unset.
class TestCodexAppServerEventMapper : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mapsNotifications_data();
    void mapsNotifications();
    void everyEventIsNew();
    void ignoresFramesWithoutMethod();
    void followsCapturedTurns_data();
    void followsCapturedTurns();
};

// Each row is one notification. An empty kind means event must return nothing. A null cwd means
// the event's cwd must be absent, which is not the same as present and empty.
void TestCodexAppServerEventMapper::mapsNotifications_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("params"); // "null": no params at all
    QTest::addColumn<QString>("kind");      // empty: no event
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("cwd"); // null QString: absent

    // A default QString is null, which mapsNotifications reads as "cwd absent"; QStringLiteral("")
    // would instead demand a present, empty cwd.
    const QString none;
    QTest::newRow("turn started") << QByteArray("turn/started") << QByteArray(R"({"threadId":"abc"})")
                                  << QStringLiteral("workStarted") << QStringLiteral("abc") << none;
    QTest::newRow("item started") << QByteArray("item/started")
                                  << QByteArray(R"({"threadId":"abc","item":{}})")
                                  << QStringLiteral("workStarted") << QStringLiteral("abc") << none;
    // item/completed still gives workStarted, and item.cwd is not read: the cwd comes only from
    // params.cwd or params.thread.cwd, so "/elsewhere" is not copied.
    QTest::newRow("item completed is still work, not progress")
        << QByteArray("item/completed") << QByteArray(R"({"threadId":"abc","item":{"cwd":"/elsewhere"}})")
        << QStringLiteral("workStarted") << QStringLiteral("abc") << none;
    QTest::newRow("turn completed") << QByteArray("turn/completed") << QByteArray(R"({"threadId":"abc"})")
                                    << QStringLiteral("workStopped") << QStringLiteral("abc") << none;
    QTest::newRow("thread closed") << QByteArray("thread/closed") << QByteArray(R"({"threadId":"abc"})")
                                   << QStringLiteral("sessionEnded") << QStringLiteral("abc") << none;
    QTest::newRow("thread started with the id inside thread")
        << QByteArray("thread/started") << QByteArray(R"({"thread":{"id":"t9"}})")
        << QStringLiteral("sessionStarted") << QStringLiteral("t9") << none;
    // thread/started carries the working directory only as params.thread.cwd.
    QTest::newRow("thread started with thread cwd")
        << QByteArray("thread/started") << QByteArray(R"({"thread":{"id":"t9","cwd":"/home/ada/proj"}})")
        << QStringLiteral("sessionStarted") << QStringLiteral("t9") << QStringLiteral("/home/ada/proj");
    // The cwd is looked for in params.cwd first and then in params.thread.cwd, and each is taken
    // only if it is a string. Here "/first" wins; in the next row the number 5 is skipped, so
    // "/second" is used.
    QTest::newRow("params cwd comes first")
        << QByteArray("thread/started")
        << QByteArray(R"({"cwd":"/first","thread":{"id":"t9","cwd":"/second"}})")
        << QStringLiteral("sessionStarted") << QStringLiteral("t9") << QStringLiteral("/first");
    QTest::newRow("params cwd of the wrong kind gives way to thread cwd")
        << QByteArray("thread/started") << QByteArray(R"({"cwd":5,"thread":{"id":"t9","cwd":"/second"}})")
        << QStringLiteral("sessionStarted") << QStringLiteral("t9") << QStringLiteral("/second");
    QTest::newRow("cwd of the wrong kind is absent")
        << QByteArray("turn/started") << QByteArray(R"({"threadId":"abc","cwd":5})")
        << QStringLiteral("workStarted") << QStringLiteral("abc") << none;
    QTest::newRow("text cwd is copied")
        << QByteArray("turn/started") << QByteArray(R"({"threadId":"abc","cwd":"/p"})")
        << QStringLiteral("workStarted") << QStringLiteral("abc") << QStringLiteral("/p");
    // The session id comes from params.threadId when that is a string, otherwise from
    // params.thread.id. "outer" wins here, while a numeric threadId falls through to "inner".
    QTest::newRow("threadId wins over thread id")
        << QByteArray("thread/started") << QByteArray(R"({"threadId":"outer","thread":{"id":"inner"}})")
        << QStringLiteral("sessionStarted") << QStringLiteral("outer") << none;
    QTest::newRow("numeric threadId gives way to thread id")
        << QByteArray("turn/started") << QByteArray(R"({"threadId":12,"thread":{"id":"inner"}})")
        << QStringLiteral("workStarted") << QStringLiteral("inner") << none;

    // From here on, a mapped method still gives no event when no string session id can be found,
    // or when params is missing or is not an object.
    QTest::newRow("numeric threadId and no thread")
        << QByteArray("turn/started") << QByteArray(R"({"threadId":12})") << QString() << QString() << none;
    QTest::newRow("thread that is not an object")
        << QByteArray("thread/started") << QByteArray(R"({"thread":"t9"})") << QString() << QString() << none;
    QTest::newRow("thread id of the wrong kind")
        << QByteArray("thread/started") << QByteArray(R"({"thread":{"id":9}})") << QString() << QString()
        << none;
    // "null" parses to JSON null, so notification() leaves params unset.
    QTest::newRow("no params") << QByteArray("turn/started") << QByteArray("null") << QString() << QString()
                               << none;
    QTest::newRow("params not an object")
        << QByteArray("turn/started") << QByteArray(R"(["abc"])") << QString() << QString() << none;
    // These methods carry a threadId like the mapped ones, yet they give no event: only
    // turn/started, item/started, item/completed, turn/completed, thread/closed and thread/started
    // appear as mapped in this table.
    QTest::newRow("status change is not mapped")
        << QByteArray("thread/status/changed")
        << QByteArray(R"({"threadId":"abc","status":{"type":"active"}})") << QString() << QString() << none;
    QTest::newRow("resolved request is not mapped")
        << QByteArray("serverRequest/resolved") << QByteArray(R"({"threadId":"abc","requestId":0})")
        << QString() << QString() << none;
    QTest::newRow("error is not mapped")
        << QByteArray("error") << QByteArray(R"({"threadId":"abc"})") << QString() << QString() << none;
    QTest::newRow("approval request is not mapped")
        << QByteArray("item/commandExecution/requestApproval") << QByteArray(R"({"threadId":"abc"})")
        << QString() << QString() << none;
}

// Parses the row's params text, maps the frame, and checks every field of the event, including the
// ones that must stay unset.
void TestCodexAppServerEventMapper::mapsNotifications() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, params);
    QFETCH(QString, kind);
    QFETCH(QString, session);
    QFETCH(QString, cwd);

    // The two clock readings bound occurredAt, so the event must be stamped during the call to
    // event(), and in UTC (checked below).
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const std::optional<AgentEvent> event =
        CodexAppServerEventMapper::event(notification(method.constData(), json::parse(params.toStdString())));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    if (kind.isEmpty()) {
        QVERIFY(!event);
        return;
    }
    QVERIFY(event);
    QCOMPARE(toText(event->kind), kind);
    QCOMPARE(event->sessionID, session);
    // Presence is compared on its own first, so an empty string where none was expected, or the
    // reverse, fails here before the text is compared.
    QCOMPARE(event->cwd.has_value(), !cwd.isNull());
    if (!cwd.isNull())
        QCOMPARE(*event->cwd, cwd);
    QCOMPARE(event->version, qint64(1));
    QCOMPARE(event->agent, AgentKind::codex);
    QVERIFY(!event->title); // no title of the session's own: never the agent's name
    QVERIFY(!event->pid);
    QVERIFY(!event->question);
    // Only checks that an id is set; everyEventIsNew checks that each call gets a different one.
    QVERIFY(!event->id.isNull());
    QVERIFY(event->occurredAt >= before && event->occurredAt <= after);
    QCOMPARE(event->occurredAt.timeSpec(), Qt::UTC);
}

// Mapping the very same frame twice gives two events with different ids but the same session id,
// so the id does not follow from the frame alone.
void TestCodexAppServerEventMapper::everyEventIsNew() {
    const CodexJSONRPC frame = notification("turn/started", {{"threadId", "abc"}});
    const auto first = CodexAppServerEventMapper::event(frame);
    const auto second = CodexAppServerEventMapper::event(frame);
    QVERIFY(first && second);
    QVERIFY(first->id != second->id);
    QCOMPARE(first->sessionID, second->sessionID);
}

void TestCodexAppServerEventMapper::ignoresFramesWithoutMethod() {
    // A response that happens to carry a thread is not a notification.
    CodexJSONRPC response;
    // A response has an id and a result but no method; even with a threadId in its params, it must
    // map to nothing.
    response.id = JSONRPCID::number(2);
    response.params = json{{"threadId", "abc"}};
    response.result = json{{"thread", {{"id", "abc"}}}};
    QVERIFY(!CodexAppServerEventMapper::event(response));

    // The id is not looked at: a mapped method is mapped whatever else the frame has.
    CodexJSONRPC withID = notification("turn/started", {{"threadId", "abc"}});
    // Id 0 is used as the edge case: the mapper must not treat a zero id as "no id" or look at the
    // id at all.
    withID.id = JSONRPCID::number(0);
    QVERIFY(CodexAppServerEventMapper::event(withID));
}

// What a real app-server says during whole turns, fed through the mapper in arrival order.
void TestCodexAppServerEventMapper::followsCapturedTurns_data() {
    // kinds lists the kind of each mapped event in arrival order; frames that map to nothing leave
    // no entry.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("kinds");

    const QString started = QStringLiteral("sessionStarted");
    const QString work = QStringLiteral("workStarted");
    const QString stopped = QStringLiteral("workStopped");
    // A turn that fails on a model error still ends with workStopped.
    QTest::newRow("failed turn") << QStringLiteral("turn-14-model-error-failed-turn.jsonl")
                                 << QStringList{started, work, work, work, stopped};
    QTest::newRow("command approval")
        << QStringLiteral("turn-02-cmd-approval-untrusted-accept.jsonl")
        << QStringList{started, work, work, work, work, work, work, work, stopped};
    QTest::newRow("user input") << QStringLiteral("turn-13-request-user-input-plan-mode.jsonl")
                                << QStringList{started, work, work, work, work, work, stopped};
    // The second client subscribed after the turn had started, so it never saw turn/started.
    QTest::newRow("second client") << QStringLiteral("multi-02-second-client-resumes.jsonl")
                                   << QStringList{started, work, work, work, work, stopped};
}

// Replays a captured session. Frames sent by the client are skipped, every server frame must
// decode (where() names the failing one), and frames that map to nothing are passed over.
void TestCodexAppServerEventMapper::followsCapturedTurns() {
    QFETCH(QString, file);
    QFETCH(QStringList, kinds);

    QStringList mapped;
    QString threadID;
    for (const auto& captured : quorrel::testing::capturedFrames(file)) {
        if (!captured.fromServer)
            continue;
        const Result<CodexJSONRPC> frame = CodexJSONRPC::decode(captured.bytes);
        QVERIFY2(frame.ok(), qPrintable(captured.where()));
        const std::optional<AgentEvent> event = CodexAppServerEventMapper::event(frame.value());
        if (!event)
            continue;
        // Each expected list begins with sessionStarted, so the first mapped frame is
        // thread/started. Its thread id is read straight from the raw JSON, and every later event
        // must carry that same session id.
        if (mapped.isEmpty()) {
            // thread/started: the thread and its working directory come from params.thread.
            threadID = QString::fromStdString(captured.frame["params"]["thread"]["id"].get<std::string>());
            QCOMPARE(event->cwd, std::optional<QString>(QStringLiteral("/home/ada/proj")));
        } else {
            // Only the thread/started event carries a cwd; the later turn and item events of these
            // captures give none.
            QVERIFY(!event->cwd);
        }
        QCOMPARE(event->sessionID, threadID);
        mapped.append(toText(event->kind));
    }
    // The whole list is compared, so one mapped frame too many or too few fails the test, not just
    // a wrong kind.
    QCOMPARE(mapped, kinds);
}

// QTEST_GUILESS_MAIN runs the test under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCodexAppServerEventMapper)
#include "test_codex_app_server_event_mapper.moc"
