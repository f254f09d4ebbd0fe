// SPDX-License-Identifier: MIT
// Claude Code sessions kept true by the running application: hook posts carrying the agent's pid over the
// real bridge, a real child process standing in for the agent, real transcript files being appended to.
#include "app/app_coordinator.h"
#include "app/app_model.h"
#include "app_test_support.h"
#include "claude/claude_session_liveness.h"
#include "model/agent_session_store.h"
#include "model/aggregate_state.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <nlohmann/json.hpp>

using namespace quorrel;
using namespace quorrel::testing;
using json = nlohmann::json;

namespace {

constexpr int waitMs = 10000;

class Rig {
public:
    explicit Rig(std::chrono::milliseconds silence = std::chrono::hours(1)) {
        options.port = freePort();
        options.supportFolder = dir.filePath(QStringLiteral("support"));
        options.homeFolder = dir.filePath(QStringLiteral("home"));
        options.runtimeFolder = dir.filePath(QStringLiteral("run")); // the remote hosts' status file
        options.startCodex = false;
        options.claudeSilence = silence;
        options.makeNotificationSender = [] {
            return std::make_unique<RecordingSender>(std::make_shared<RecordedNotifications>());
        };
        model = std::make_unique<AppModel>(MascotAssetStore(dir.filePath(QStringLiteral("Mascots"))));
        coordinator = std::make_unique<AppCoordinator>(model.get(), options);
    }
    ~Rig() {
        bool done = false;
        coordinator->stop([&] { done = true; });
        if (!QTest::qWaitFor([&] { return done; }, waitMs))
            qWarning("the coordinator did not stop in time");
    }

    bool start() {
        bool done = false;
        coordinator->start(DemoState::off, [&] { done = true; });
        return QTest::qWaitFor([&] { return done; }, waitMs);
    }

    QString token() const {
        QFile file(options.supportFolder + QStringLiteral("/bridge.token"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
    }

    // A Claude Code hook post as the hook scripts send it: the payload untouched, the pid in a header.
    int hook(const char* name, const QString& sessionID, qint64 pid, const QString& transcript) {
        const json payload = {{"session_id", sessionID.toStdString()},
                              {"hook_event_name", name},
                              {"cwd", "/home/ada/proj"},
                              {"transcript_path", transcript.toStdString()}};
        HttpExchange exchange(options.port, "POST", "/v1/events", QByteArray::fromStdString(payload.dump()),
                              token(), "X-Quorrel-Agent-Pid: " + QByteArray::number(pid) + "\r\n");
        return exchange.waitForResponse(waitMs) ? exchange.status() : 0;
    }

    std::optional<AgentSession> session(const QString& sessionID) const {
        for (const AgentSession& s : model->sessions())
            if (s.id == sessionKey(AgentKind::claudeCode, sessionID))
                return s;
        return std::nullopt;
    }

    QString transcript(const QString& name) const {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot create %s", qPrintable(path));
        return path;
    }

    QTemporaryDir dir;
    AppCoordinatorOptions options;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AppCoordinator> coordinator;
};

void append(const QString& path, const std::string& text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A child process standing in for the agent; killed at the end of the test if still running.
struct StandInAgent : QProcess {
    ~StandInAgent() override {
        kill();
        waitForFinished();
    }
};

std::unique_ptr<StandInAgent> standInAgent() {
    auto process = std::make_unique<StandInAgent>();
    process->start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    return process->waitForStarted() ? std::move(process) : nullptr;
}

} // namespace

class TestClaudeLiveness : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The agent is killed outright (no SessionEnd): both sessions it owned in turn leave; another agent's
    // session stays.
    void killedAgentsSessionsLeave() {
        Rig rig;
        QVERIFY(rig.start());
        auto agent = standInAgent();
        auto other = standInAgent();
        QVERIFY(agent && other);
        const QString transcript = rig.transcript(QStringLiteral("a.jsonl"));
        QCOMPARE(rig.hook("SessionStart", QStringLiteral("a"), agent->processId(), transcript), 202);
        QCOMPARE(rig.hook("UserPromptSubmit", QStringLiteral("a"), agent->processId(), transcript), 202);
        QCOMPARE(rig.hook("SessionStart", QStringLiteral("b"), agent->processId(), transcript), 202);
        QCOMPARE(rig.hook("SessionStart", QStringLiteral("c"), other->processId(), transcript), 202);
        QTRY_COMPARE_WITH_TIMEOUT(rig.model->sessions().size(), 3, waitMs);
        QCOMPARE(rig.session(QStringLiteral("a"))->pid.value_or(0), qint32(agent->processId()));

        ::kill(pid_t(agent->processId()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.session(QStringLiteral("a")) && !rig.session(QStringLiteral("b")),
                                 waitMs);
        QVERIFY(rig.session(QStringLiteral("c")));
        other->kill();
        QTRY_VERIFY_WITH_TIMEOUT(rig.model->sessions().isEmpty(), waitMs);
    }

    // Esc while the answer streams: no hook, only two transcript lines. The session goes idle.
    void interruptInTheTranscriptMakesTheSessionIdle() {
        Rig rig;
        QVERIFY(rig.start());
        auto agent = standInAgent();
        QVERIFY(agent);
        const QString transcript = rig.transcript(QStringLiteral("s.jsonl"));
        QCOMPARE(rig.hook("UserPromptSubmit", QStringLiteral("s"), agent->processId(), transcript), 202);
        QTRY_VERIFY_WITH_TIMEOUT(rig.session(QStringLiteral("s")) &&
                                     rig.session(QStringLiteral("s"))->state == AgentSessionState::working,
                                 waitMs);
        // Give the services thread its turn to start following before the agent writes.
        QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                qsizetype followed = 0;
                QMetaObject::invokeMethod(
                    rig.coordinator->store(),
                    [&] { followed = rig.coordinator->claudeLiveness()->followedCount(); },
                    Qt::BlockingQueuedConnection);
                return followed;
            }(),
            1, waitMs);
        append(
            transcript,
            json({{"type", "assistant"}, {"isAbortedMidStream", true}, {"message", {{"content", "chunk"}}}})
                    .dump() +
                "\n");
        append(transcript,
               json({{"type", "user"},
                     {"message",
                      {{"role", "user"},
                       {"content", {{{"type", "text"}, {"text", "[Request interrupted by user]"}}}}}}})
                       .dump() +
                   "\n");
        QTRY_COMPARE_WITH_TIMEOUT(rig.session(QStringLiteral("s"))->state, AgentSessionState::idle, waitMs);
    }

    // Esc before the model's first byte leaves no trace: after the silence the session reads quiet and the
    // mascot no longer counts it as working; the next hook makes it plain working again.
    void silentSessionReadsQuiet() {
        Rig rig(std::chrono::seconds(1));
        QVERIFY(rig.start());
        auto agent = standInAgent();
        QVERIFY(agent);
        const QString transcript = rig.transcript(QStringLiteral("q.jsonl"));
        QCOMPARE(rig.hook("UserPromptSubmit", QStringLiteral("q"), agent->processId(), transcript), 202);
        QTRY_VERIFY_WITH_TIMEOUT(rig.session(QStringLiteral("q")) &&
                                     rig.session(QStringLiteral("q"))->quietSince.isValid(),
                                 waitMs);
        QCOMPARE(rig.session(QStringLiteral("q"))->state, AgentSessionState::working);
        QCOMPARE(aggregateState(rig.model->sessions()), AgentSessionState::idle);
        QCOMPARE(rig.hook("PreToolUse", QStringLiteral("q"), agent->processId(), transcript), 202);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.session(QStringLiteral("q"))->quietSince.isValid(), waitMs);
        QCOMPARE(aggregateState(rig.model->sessions()), AgentSessionState::working);
    }
};

QTEST_GUILESS_MAIN(TestClaudeLiveness)
#include "test_claude_liveness.moc"
