// SPDX-License-Identifier: MIT
#include "claude/claude_live_sessions_file.h"
#include "claude/claude_pending_request_registry.h"
#include "claude/claude_session_liveness.h"
#include "model/agent_session_store.h"
#include "model/aggregate_state.h"
#include "model/process_watching.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace quorrel;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(AgentSessionState)

namespace {

// Stands in for the system: the test says which process exits.
class StandInProcesses : public ProcessWatching {
public:
    void setExitedCallback(Exited exited) override { m_exited = std::move(exited); }
    void watch(qint32 pid) override { watched.insert(pid); }
    void unwatch(qint32 pid) override { watched.remove(pid); }
    void recheck() override { ++rechecks; }
    std::optional<quint64> startTicks(qint32 pid) override {
        return started.contains(pid) ? std::optional<quint64>(started.value(pid)) : std::nullopt;
    }
    void exit(qint32 pid) {
        if (watched.remove(pid) && m_exited)
            m_exited(pid);
    }

    QSet<qint32> watched;
    int rechecks = 0;
    QHash<qint32, quint64> started; // start times of the processes that run

private:
    Exited m_exited;
};

class Rig {
public:
    explicit Rig(std::chrono::milliseconds silence = 1h)
        : registry(&store), liveness(&store, &registry, &processes, silence) {
        liveness.start();
    }

    // A hook of `sessionID` as the router passes it on: first to the liveness watch, then to the store.
    void hook(const QString& sessionID, AgentEventKind kind, std::optional<qint32> pid = std::nullopt,
              const QString& transcript = {}) {
        liveness.noteHook({sessionID, pid, transcript});
        store.apply(AgentEvent::make(AgentKind::claudeCode, sessionID, kind));
    }

    // A permission card waiting for the user (the registry puts its question on the session); its hook's
    // reply lands in `replies`.
    void ask(const QString& sessionID, const QString& requestID) {
        ClaudePermissionRequest request;
        request.sessionID = sessionID;
        request.requestID = requestID;
        request.questions = {
            AgentQuestion{requestID + QStringLiteral(":0"), QStringLiteral("Q?"), {}, true, false}};
        registry.registerAndWait(
            request, 1h, [this, requestID](const QByteArray& body) { replies.insert(requestID, body); });
    }

    std::optional<AgentSession> session(const QString& sessionID) const {
        for (const AgentSession& s : store.snapshot())
            if (s.id == sessionKey(AgentKind::claudeCode, sessionID))
                return s;
        return std::nullopt;
    }
    AgentSessionState state(const QString& sessionID) const {
        const auto s = session(sessionID);
        return s ? s->state : AgentSessionState::ended;
    }
    bool quiet(const QString& sessionID) const {
        const auto s = session(sessionID);
        return s && s->quietSince.isValid();
    }

    QString transcript(const QString& name = QStringLiteral("s.jsonl")) {
        const QString path = dir.filePath(name);
        append(path, "{\"type\":\"user\",\"message\":{\"content\":\"earlier\"}}\n");
        return path;
    }
    static void append(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size())
            qFatal("cannot append to %s", qPrintable(path));
    }

    QTemporaryDir dir;
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry;
    StandInProcesses processes;
    ClaudeSessionLiveness liveness;
    QHash<QString, QByteArray> replies;
};

QByteArray line(const nlohmann::json& value) {
    return QByteArray::fromStdString(value.dump()) + '\n';
}

QByteArray interruptLine(const char* text) {
    return line({{"type", "user"},
                 {"isSidechain", false},
                 {"message", {{"role", "user"}, {"content", {{{"type", "text"}, {"text", text}}}}}},
                 {"rowSource", "harness"}});
}

} // namespace

class TestClaudeSessionLiveness : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One claude process owns "a" and, after /clear, "b"; another owns "c". When the first dies, both of
    // its sessions leave with their cards withdrawn (the hook gets the fallback); "c" stays.
    void agentExitEndsEverySessionOfItsProcess() {
        Rig rig;
        rig.hook(QStringLiteral("a"), AgentEventKind::sessionStarted, 4242);
        rig.hook(QStringLiteral("a"), AgentEventKind::workStarted, 4242);
        rig.ask(QStringLiteral("a"), QStringLiteral("r1"));
        rig.hook(QStringLiteral("b"), AgentEventKind::sessionStarted, 4242);
        rig.hook(QStringLiteral("c"), AgentEventKind::workStarted, 5000);
        QTRY_COMPARE(rig.liveness.trackedCount(), 3);
        QCOMPARE(rig.processes.watched, (QSet<qint32>{4242, 5000}));

        rig.processes.exit(4242);
        QCOMPARE(rig.state(QStringLiteral("a")), AgentSessionState::ended); // gone from the store
        QCOMPARE(rig.state(QStringLiteral("b")), AgentSessionState::ended);
        QCOMPARE(rig.state(QStringLiteral("c")), AgentSessionState::working);
        QCOMPARE(rig.replies.value(QStringLiteral("r1")), QByteArray("{}"));
        QVERIFY(rig.registry.pendingRequests().isEmpty());
        QCOMPARE(rig.processes.watched, QSet<qint32>{5000});
        QTRY_COMPARE(rig.liveness.trackedCount(), 1);
    }

    // A pid is watched while a session of it is known, and only once however many sessions it owns.
    void processWatchedWhileItsSessionsLive() {
        Rig rig;
        rig.hook(QStringLiteral("a"), AgentEventKind::sessionStarted, 4242);
        rig.hook(QStringLiteral("b"), AgentEventKind::sessionStarted, 4242);
        rig.hook(QStringLiteral("nopid"), AgentEventKind::sessionStarted);
        QCOMPARE(rig.processes.watched, QSet<qint32>{4242});
        QTRY_COMPARE(rig.liveness.trackedCount(), 3);
        rig.hook(QStringLiteral("a"), AgentEventKind::sessionEnded, 4242);
        QTRY_COMPARE(rig.liveness.trackedCount(), 2);
        QCOMPARE(rig.processes.watched, QSet<qint32>{4242});
        rig.hook(QStringLiteral("b"), AgentEventKind::sessionEnded, 4242);
        QTRY_COMPARE(rig.liveness.trackedCount(), 1);
        QVERIFY(rig.processes.watched.isEmpty());
    }

    // The captured interrupt lines, each after the lines that come before it in the real transcript.
    void interruptMakesTheSessionIdle_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("marker");
        QTest::newRow("Esc while the answer streams")
            << line({{"type", "assistant"},
                     {"isAbortedMidStream", true},
                     {"message",
                      {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "chunk-00 "}}}}}}})
            << interruptLine("[Request interrupted by user]");
        QTest::newRow("Esc while a tool runs")
            << line(
                   {{"type", "user"},
                    {"message",
                     {{"role", "user"},
                      {"content", {{{"type", "tool_result"}, {"content", "rejected"}, {"is_error", true}}}}}},
                    {"toolCallEnded", "stopped_during_run"}})
            << interruptLine("[Request interrupted by user for tool use]");
    }
    void interruptMakesTheSessionIdle() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, marker);
        Rig rig;
        const QString path = rig.transcript();
        rig.hook(QStringLiteral("s"), AgentEventKind::workStarted, 4242, path);
        rig.ask(QStringLiteral("s"), QStringLiteral("r1"));
        QTRY_COMPARE(rig.liveness.followedCount(), 1);

        Rig::append(path, before);
        QTest::qWait(20);
        QCOMPARE(rig.state(QStringLiteral("s")), AgentSessionState::needsInput);
        // The marker in two writes: only the whole line counts.
        Rig::append(path, marker.left(20));
        Rig::append(path, marker.mid(20));
        QTRY_COMPARE(rig.state(QStringLiteral("s")), AgentSessionState::idle);
        QCOMPARE(rig.replies.value(QStringLiteral("r1")), QByteArray("{}"));
        QVERIFY(rig.session(QStringLiteral("s"))->questions.isEmpty());
        QTRY_COMPARE(rig.liveness.followedCount(), 0);
        QCOMPARE(rig.liveness.watchedFolderCount(), 0);
        QCOMPARE(rig.processes.watched, QSet<qint32>{4242}); // still alive, only idle

        // The next prompt follows the transcript again, from its end.
        rig.hook(QStringLiteral("s"), AgentEventKind::workStarted, 4242, path);
        QTRY_COMPARE(rig.liveness.followedCount(), 1);
        QTest::qWait(20);
        QCOMPARE(rig.state(QStringLiteral("s")), AgentSessionState::working);
    }

    // A line far beyond the bound (10 MiB, read over several turns, never held) is passed over; the interrupt
    // after it still counts, and the marker inside the huge line does not.
    void hugeLineIsPassedOver() {
        Rig rig;
        const QString path = rig.transcript();
        rig.hook(QStringLiteral("s"), AgentEventKind::workStarted, std::nullopt, path);
        QTRY_COMPARE(rig.liveness.followedCount(), 1);
        QByteArray huge = interruptLine("[Request interrupted by user]");
        huge.chop(1);
        huge += QByteArray(10 << 20, ' ');
        Rig::append(path, huge);
        QTest::qWait(50);
        QCOMPARE(rig.state(QStringLiteral("s")), AgentSessionState::working);
        Rig::append(path, "\n" + interruptLine("[Request interrupted by user]"));
        QTRY_COMPARE(rig.state(QStringLiteral("s")), AgentSessionState::idle);
    }

    // Sessions in one folder share a watch; an idle session is not followed.
    void foldersAreSharedAndIdleSessionsNotFollowed() {
        Rig rig;
        for (int i = 0; i < 5; ++i) {
            const QString id = QStringLiteral("s%1").arg(i);
            rig.hook(id, AgentEventKind::workStarted, std::nullopt,
                     rig.transcript(id + QStringLiteral(".jsonl")));
        }
        rig.hook(QStringLiteral("idle"), AgentEventKind::sessionStarted, std::nullopt,
                 rig.transcript(QStringLiteral("idle.jsonl")));
        QTRY_COMPARE(rig.liveness.followedCount(), 5);
        QCOMPARE(rig.liveness.watchedFolderCount(), 1);
        Rig::append(rig.dir.filePath(QStringLiteral("s3.jsonl")),
                    interruptLine("[Request interrupted by user]"));
        QTRY_COMPARE(rig.state(QStringLiteral("s3")), AgentSessionState::idle);
        QCOMPARE(rig.state(QStringLiteral("s2")), AgentSessionState::working);
        QCOMPARE(rig.liveness.followedCount(), 4);
        // An interrupt in the idle session's file changes nothing.
        Rig::append(rig.dir.filePath(QStringLiteral("idle.jsonl")),
                    interruptLine("[Request interrupted by user]"));
        rig.hook(QStringLiteral("s1"), AgentEventKind::workStopped);
        QTRY_COMPARE(rig.liveness.followedCount(), 3);
    }

    // A new session's transcript, and a new project's folder with it, is written only once its first turn is
    // under way: it is waited for, and read from its beginning once there, so that an Esc in the first turn
    // makes the session idle.
    void transcriptThatAppearsLaterIsFollowed_data() {
        QTest::addColumn<int>("missingFolders"); // above the transcript, not there yet either
        QTest::newRow("the transcript") << 0;
        QTest::newRow("the project's folder too") << 1;
        QTest::newRow("the projects folder too") << 2;
    }
    void transcriptThatAppearsLaterIsFollowed() {
        QFETCH(int, missingFolders);
        Rig rig;
        const QString folder = rig.dir.filePath(QStringLiteral("claude/projects/-tmp-new"));
        QString present = folder;
        for (int i = 0; i < missingFolders; ++i)
            present = present.left(present.lastIndexOf(QLatin1Char('/')));
        QVERIFY(QDir().mkpath(present));
        const QString path = folder + QStringLiteral("/s.jsonl");
        rig.hook(QStringLiteral("s"), AgentEventKind::sessionStarted, 4242, path);
        rig.hook(QStringLiteral("s"), AgentEventKind::workStarted, 4242, path);
        QTRY_COMPARE(rig.liveness.followedCount(), 1);
        QCOMPARE(rig.liveness.watchedFolderCount(), 1);

        // The whole first turn is written before Quorrel reads any of it.
        QVERIFY(QDir().mkpath(folder));
        Rig::append(path, line({{"type", "user"}, {"message", {{"role", "user"}, {"content", "hello"}}}}) +
                              interruptLine("[Request interrupted by user]"));
        QTRY_COMPARE(rig.state(QStringLiteral("s")), AgentSessionState::idle);
        QTRY_COMPARE(rig.liveness.followedCount(), 0);
        QCOMPARE(rig.liveness.watchedFolderCount(), 0);

        // The next turn follows it from its end: the first turn's interrupt is not read again.
        rig.hook(QStringLiteral("s"), AgentEventKind::workStarted, 4242, path);
        QTRY_COMPARE(rig.liveness.followedCount(), 1);
        QTest::qWait(20);
        QCOMPARE(rig.state(QStringLiteral("s")), AgentSessionState::working);
        Rig::append(path, interruptLine("[Request interrupted by user]"));
        QTRY_COMPARE(rig.state(QStringLiteral("s")), AgentSessionState::idle);
    }

    // Sessions with an agent process are written down; after a restart those whose agent still runs (the same
    // pid and start time) come back in their last known state, restored until they speak, and are followed
    // again. A card is not brought back: its hook's connection ended with the Quorrel that held it.
    void liveSessionsComeBackAfterARestart() {
        QTemporaryDir data;
        const QString file = data.filePath(QStringLiteral("Quorrel/live-sessions.json"));
        const QString transcript = data.filePath(QStringLiteral("a.jsonl"));
        Rig::append(transcript, "{\"type\":\"user\"}\n");
        const auto kept = [&] {
            QSet<QString> ids;
            const auto entries = ClaudeLiveSessionsFile(file).read();
            for (const ClaudeLiveSessionsFile::Entry& entry :
                 entries ? entries.value() : QList<ClaudeLiveSessionsFile::Entry>())
                ids.insert(entry.sessionID);
            return ids;
        };
        {
            Rig before;
            before.processes.started = {{4242, 7}, {5000, 8}, {6000, 9}};
            before.liveness.keepLiveSessionsIn(ClaudeLiveSessionsFile(file), 0ms);
            before.hook(QStringLiteral("a"), AgentEventKind::workStarted, 4242, transcript);
            before.hook(QStringLiteral("b"), AgentEventKind::workStarted, 5000);
            before.ask(QStringLiteral("b"), QStringLiteral("r1"));
            before.hook(QStringLiteral("c"), AgentEventKind::sessionStarted, 6000);
            before.hook(QStringLiteral("nopid"), AgentEventKind::workStarted);
            QTRY_COMPARE(kept(),
                         (QSet<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
            QCOMPARE(QFile(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        }

        Rig after;
        // c's pid now belongs to a later process.
        after.processes.started = {{4242, 7}, {5000, 8}, {6000, 99}};
        after.liveness.keepLiveSessionsIn(ClaudeLiveSessionsFile(file), 0ms);
        const std::optional<AgentSession> a = after.session(QStringLiteral("a"));
        QVERIFY(a);
        QCOMPARE(a->state, AgentSessionState::working);
        QCOMPARE(a->pid, std::optional<qint32>(4242));
        QVERIFY(a->restoredAt.isValid());
        QCOMPARE(stateText(*a, a->restoredAt),
                 QStringLiteral("working (not heard from since Quorrel restarted)"));
        const std::optional<AgentSession> b = after.session(QStringLiteral("b"));
        QVERIFY(b);
        QCOMPARE(b->state, AgentSessionState::needsInput);
        QVERIFY(b->questions.isEmpty());
        QVERIFY(after.registry.pendingRequests().isEmpty());
        QVERIFY(!after.session(QStringLiteral("c")));
        QVERIFY(!after.session(QStringLiteral("nopid")));
        QCOMPARE(after.processes.watched, (QSet<qint32>{4242, 5000}));
        QTRY_COMPARE(kept(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));

        // Followed as before: an Esc in a's transcript makes it idle; b speaks and is plainly itself again.
        QTRY_COMPARE(after.liveness.followedCount(), 1);
        Rig::append(transcript, interruptLine("[Request interrupted by user]"));
        QTRY_COMPARE(after.state(QStringLiteral("a")), AgentSessionState::idle);
        QVERIFY(!after.session(QStringLiteral("a"))->restoredAt.isValid());
        after.hook(QStringLiteral("b"), AgentEventKind::workProgressed, 5000);
        QVERIFY(!after.session(QStringLiteral("b"))->restoredAt.isValid());
        after.processes.exit(5000);
        QCOMPARE(after.state(QStringLiteral("b")), AgentSessionState::ended);
        QTRY_COMPARE(kept(), QSet<QString>{QStringLiteral("a")});
    }

    // What does not make sense in the file is not shown: it is a file anyone of this user could have written.
    void liveSessionsFileTakesOnlyWhatMakesSense_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("shown");
        const QByteArray good =
            R"({"sessionID":"ok","state":"working","pid":4242,"startTicks":7,"updatedAtMs":1})";
        QTest::newRow("a good entry")
            << QByteArray(R"({"version":1,"sessions":[)" + good + "]}") << QStringList{QStringLiteral("ok")};
        QTest::newRow("not JSON") << QByteArray("{\"version\":1,") << QStringList();
        QTest::newRow("another version")
            << QByteArray(R"({"version":2,"sessions":[)" + good + "]}") << QStringList();
        QTest::newRow("bad entries beside a good one")
            << QByteArray(R"({"version":1,"sessions":[)" + good + "," +
                          R"({"sessionID":"x","state":"ended","pid":4242,"startTicks":7,"updatedAtMs":1},)"
                          R"({"sessionID":"y","state":"sleeping","pid":4242,"startTicks":7,"updatedAtMs":1},)"
                          R"({"sessionID":"z","state":"idle","pid":1,"startTicks":7,"updatedAtMs":1},)"
                          R"({"sessionID":"w","state":"idle","pid":"4242","startTicks":7,"updatedAtMs":1},)"
                          R"({"state":"idle","pid":4242,"startTicks":7,"updatedAtMs":1}]})")
            << QStringList{QStringLiteral("ok")};
    }
    void liveSessionsFileTakesOnlyWhatMakesSense() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, shown);
        QTemporaryDir data;
        const QString path = data.filePath(QStringLiteral("live-sessions.json"));
        Rig::append(path, content);
        Rig rig;
        rig.processes.started = {{4242, 7}, {1, 7}};
        rig.liveness.keepLiveSessionsIn(ClaudeLiveSessionsFile(path), 0ms);
        QStringList ids;
        for (const AgentSession& session : rig.store.snapshot())
            ids.append(session.id.mid(session.id.indexOf(QLatin1Char(':')) + 1));
        QCOMPARE(ids, shown);
    }

    // A transcript that is not a plain file of ours is not followed; the session itself goes on as before.
    void unsafeTranscriptIsNotFollowed_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"missing far up", "directory", "fifo", "symlink", "relative", "root"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void unsafeTranscriptIsNotFollowed() {
        QFETCH(QString, kind);
        Rig rig;
        const QString real = rig.transcript(QStringLiteral("real.jsonl"));
        QString path = rig.dir.filePath(QStringLiteral("t.jsonl"));
        if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkdir(path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("symlink"))
            QVERIFY(QFile::link(real, path));
        else if (kind == QLatin1String("relative"))
            path = QStringLiteral("t.jsonl");
        else if (kind == QLatin1String("root"))
            path = QStringLiteral("/");
        else if (kind == QLatin1String("missing far up")) // more missing folders than are waited for
            path = rig.dir.filePath(QStringLiteral("a/b/c/t.jsonl"));
        rig.hook(QStringLiteral("s"), AgentEventKind::workStarted, std::nullopt, path);
        rig.hook(QStringLiteral("s"), AgentEventKind::workProgressed, std::nullopt,
                 path); // refused once only
        QTest::qWait(20);
        QCOMPARE(rig.liveness.followedCount(), 0);
        QCOMPARE(rig.liveness.watchedFolderCount(), 0);
        Rig::append(real, interruptLine("[Request interrupted by user]"));
        QTest::qWait(20);
        QCOMPARE(rig.state(QStringLiteral("s")), AgentSessionState::working);
    }

    // A working session silent for the whole period reads quiet and stops counting as working; a transcript
    // line or a hook brings it back.
    void silentSessionReadsQuietUntilItsNextSign() {
        Rig rig(150ms);
        const QString path = rig.transcript();
        rig.hook(QStringLiteral("s"), AgentEventKind::workStarted, std::nullopt, path);
        rig.hook(QStringLiteral("w"), AgentEventKind::inputRequested);
        QTRY_VERIFY(rig.quiet(QStringLiteral("s")));
        QVERIFY(!rig.quiet(QStringLiteral("w"))); // waiting for an answer is not silence
        QCOMPARE(rig.state(QStringLiteral("s")), AgentSessionState::working);
        const AgentSession quiet = *rig.session(QStringLiteral("s"));
        QCOMPARE(stateText(quiet, quiet.quietSince.addSecs(12 * 60 + 5)),
                 QStringLiteral("working (no activity for 12 min)"));
        QCOMPARE(aggregateState({quiet}), AgentSessionState::idle);

        Rig::append(path, "{\"type\":\"assistant\"}\n");
        QTRY_VERIFY(!rig.quiet(QStringLiteral("s")));
        QCOMPARE(aggregateState({*rig.session(QStringLiteral("s"))}), AgentSessionState::working);
        QTRY_VERIFY(rig.quiet(QStringLiteral("s")));
        rig.hook(QStringLiteral("s"), AgentEventKind::workProgressed);
        QVERIFY(!rig.quiet(QStringLiteral("s")));
        QTRY_VERIFY(rig.quiet(QStringLiteral("s")));
        QVERIFY(rig.processes.rechecks > 0); // silence is when a process without pidfd is looked at
    }
};

QTEST_GUILESS_MAIN(TestClaudeSessionLiveness)
#include "test_claude_session_liveness.moc"
