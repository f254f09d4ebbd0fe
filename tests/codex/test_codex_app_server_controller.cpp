// SPDX-License-Identifier: MIT
#include "codex/codex_app_server_controller.h"
#include "codex/codex_pending_request_registry.h"
#include "model/agent_session_store.h"

#include "codex/captured_frames.h"
#include "codex/fake_codex.h"

#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace quorrel;
using namespace quorrel::testing;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int waitMs = 15000;

const json approvalParams = {{"command", "/bin/bash -lc 'make test'"},
                             {"cwd", "/work/a"},
                             {"availableDecisions", {"accept", "cancel"}}};

// A thread of a terminal that is working and waits for a command approval.
json approvalSteps(const std::string& thread = "A") {
    return json::array({{{"do", "thread"}, {"id", thread}, {"cwd", "/work/a"}},
                        {{"do", "turn"}, {"thread", thread}},
                        {{"do", "request"},
                         {"thread", thread},
                         {"method", "item/commandExecution/requestApproval"},
                         {"params", approvalParams}}});
}

json script(json steps, json options = json::object()) {
    return {{"options", std::move(options)}, {"steps", std::move(steps)}};
}

// The controller, its registry and store on this thread, joined to the fake daemon's socket.
struct Rig {
    explicit Rig(FakeCodex& daemon, CodexAppServerController::Timing timing = fastTiming())
        : Rig(daemon, CodexEndpoint::localSocket(daemon.socketPath()), timing) {}
    Rig(FakeCodex& daemon, CodexEndpoint endpoint, CodexAppServerController::Timing timing = fastTiming())
        : fake(daemon), controller(&store, &registry, std::move(endpoint), timing) {}

    static CodexAppServerController::Timing fastTiming() {
        CodexAppServerController::Timing timing;
        timing.handshakeTimeout = 2s;
        timing.retryPause = 50ms;
        timing.longestRetryPause = 200ms;
        timing.disconnectedGrace = 1h;
        return timing;
    }

    // A clock that moves only when the test moves it: every connection is as young or old as the test says.
    struct ManualClock {
        std::chrono::steady_clock::time_point now{};
        MonotonicClock source() {
            return [this] { return now; };
        }
    };

    std::optional<AgentSession> session(const QString& thread, const Origin& origin = {}) const {
        for (const AgentSession& found : store.snapshot())
            if (found.id == sessionKey(AgentKind::codex, thread, origin))
                return found;
        return std::nullopt;
    }

    bool waitForRequest() {
        return QTest::qWaitFor([&] { return registry.pendingRequests().size() == 1; }, waitMs);
    }

    bool accept() {
        const CodexPendingRequest request = registry.pendingRequests().value(0);
        return registry.resolve(request.requestID(),
                                {{request.questions.value(0).id, {QStringLiteral("accept")}}});
    }

    // The responses (frames with an id and a result) that this daemon process received.
    QList<json> responsesReceivedBy(qint64 pid) const {
        QList<json> responses;
        for (const json& entry : fake.events("recv")) {
            if (entry.value("pid", qint64(0)) != pid)
                continue;
            const json frame = json::parse(entry.value("text", std::string()), nullptr, false);
            if (frame.is_object() && frame.contains("result") && !frame.contains("method") &&
                frame["id"].is_number())
                responses.append(frame);
        }
        return responses;
    }

    FakeCodex& fake;
    AgentSessionStore store;
    CodexPendingRequestRegistry registry{1h, &store};
    CodexAppServerController controller;
};

} // namespace

class TestCodexAppServerController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void socketPathFollowsCodexHome() {
        QProcessEnvironment environment;
        QCOMPARE(CodexAppServerController::defaultCodexHome(environment, QStringLiteral("/home/ada")),
                 QStringLiteral("/home/ada/.codex"));
        environment.insert(QStringLiteral("CODEX_HOME"), QStringLiteral("/srv/codex"));
        QCOMPARE(CodexAppServerController::socketPathFor(
                     CodexAppServerController::defaultCodexHome(environment, QStringLiteral("/home/ada"))),
                 QStringLiteral("/srv/codex/app-server-control/app-server-control.sock"));
    }

    // Started before any daemon, the controller says it waits; a daemon that appears later is joined (the
    // socket's folder is watched), its terminal's thread is a session and its approval a card whose answer
    // reaches the daemon.
    void waitsForTheDaemonThenFollowsIt() {
        FakeCodex fake(script(approvalSteps()));
        Rig rig(fake);
        rig.controller.start();
        QCOMPARE(rig.controller.state(), CodexAppServerController::State::waiting);
        QCOMPARE(rig.controller.statusText(), CodexAppServerController::waitingStatus);

        QVERIFY(fake.start());
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), CodexAppServerController::State::connected, waitMs);
        QCOMPARE(rig.controller.statusText(), CodexAppServerController::connectedStatus);
        QVERIFY(rig.waitForRequest());
        QCOMPARE(rig.session(QStringLiteral("A"))->cwd, QStringLiteral("/work/a"));
        QCOMPARE(rig.session(QStringLiteral("A"))->state, AgentSessionState::needsInput);

        QVERIFY(rig.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rig.responsesReceivedBy(fake.pid()).size(), 1, waitMs);
        QCOMPARE_JSON(rig.responsesReceivedBy(fake.pid()).first(),
                      json({{"jsonrpc", "2.0"}, {"id", 0}, {"result", {{"decision", "accept"}}}}));
    }

    // A daemon reached through a program's standard streams (as `ssh HOST codex app-server proxy` reaches
    // one on a remote host; socat relays them to the fake's socket here) is followed like the local one, its
    // sessions and cards are the host's, and answers go back through the program. A program that fails says
    // why in its last line and is started again after the pause.
    void aDaemonReachedThroughAProgramIsFollowed() {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("socat is not installed");
        FakeCodex fake(script(approvalSteps()));
        QVERIFY(fake.start());
        const Origin host = Origin::remoteHost(QStringLiteral("devbox"));
        int starts = 0;
        QPointer<QProcess> last;
        const QString socket = fake.socketPath();
        Rig rig(fake, CodexEndpoint::process(host, [&starts, &last, socket] {
                    auto* process = new QProcess;
                    last = process;
                    if (++starts == 1) // the first attempt fails as ssh does
                        process->start(
                            QStringLiteral("sh"),
                            {QStringLiteral("-c"),
                             QStringLiteral("echo 'ssh: connect to host devbox port 22: Connection "
                                            "refused' >&2; exit 255")});
                    else
                        process->start(QStringLiteral("socat"),
                                       {QStringLiteral("-"), QStringLiteral("UNIX-CONNECT:") + socket});
                    return process;
                }));
        QSignalSpy statuses(&rig.controller, &CodexAppServerController::statusChanged);
        rig.controller.start();
        QVERIFY(rig.waitForRequest());
        QCOMPARE(starts, 2);
        QCOMPARE(rig.controller.state(), CodexAppServerController::State::connected);
        bool reported = false;
        for (const QList<QVariant>& arguments : std::as_const(statuses))
            reported = reported || arguments.value(0).toString().endsWith(QStringLiteral(
                                       "(ssh: connect to host devbox port 22: Connection refused)"));
        QVERIFY(reported);
        QCOMPARE(rig.session(QStringLiteral("A"), host)->cwd, QStringLiteral("/work/a"));
        QVERIFY(!rig.session(QStringLiteral("A")));
        const CodexPendingRequest request = rig.registry.pendingRequests().value(0);
        QCOMPARE(request.origin, host);
        QVERIFY(rig.registry.resolve(request.key(),
                                     {{request.questions.value(0).id, {QStringLiteral("accept")}}}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.responsesReceivedBy(fake.pid()).size(), 1, waitMs);

        // The program ending is the connection ending.
        statuses.clear();
        QVERIFY(last);
        last->kill();
        QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty(), waitMs);
        QVERIFY(statuses.first().value(0).toString().startsWith(QStringLiteral("Codex connection failed: ")));
        rig.controller.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!last, waitMs); // ended and deleted with the connection
    }

    // An approval answered in the terminal leaves the cards, and nothing is sent for it.
    void answerInTheTerminalWithdrawsTheCard() {
        json steps = approvalSteps();
        steps.push_back({{"do", "waitSignal"}}); // the test has seen the card
        steps.push_back({{"do", "resolveElsewhere"}, {"request", 0}});
        FakeCodex fake(script(steps));
        QVERIFY(fake.start());
        Rig rig(fake);
        rig.controller.start();
        QVERIFY(rig.waitForRequest());
        ::kill(pid_t(fake.pid()), SIGUSR1);
        QTRY_VERIFY_WITH_TIMEOUT(rig.registry.pendingRequests().isEmpty(), waitMs);
        QVERIFY(rig.session(QStringLiteral("A"))->questions.isEmpty());
        QVERIFY(rig.responsesReceivedBy(fake.pid()).isEmpty());
    }

    // A thread that goes idle is unsubscribed (so the daemon can unload it once its terminal is gone), and a
    // closed thread's session leaves.
    void idleThreadsAreLetGoAndClosedOnesLeave() {
        FakeCodex fake(script({{{"do", "thread"}, {"id", "A"}, {"cwd", "/work/a"}},
                               {{"do", "turn"}, {"thread", "A"}},
                               {{"do", "waitSubscribed"}, {"thread", "A"}},
                               {{"do", "completeTurn"}, {"thread", "A"}},
                               {{"do", "waitUnsubscribed"}, {"thread", "A"}},
                               {{"do", "waitSignal"}},
                               {{"do", "closeThread"}, {"thread", "A"}}}));
        QVERIFY(fake.start());
        Rig rig(fake);
        rig.controller.start();
        QTRY_VERIFY_WITH_TIMEOUT(!fake.events("unsubscribed").isEmpty(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.session(QStringLiteral("A"))->state, AgentSessionState::idle, waitMs);
        ::kill(pid_t(fake.pid()), SIGUSR1);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.session(QStringLiteral("A")).has_value(), waitMs);
        QCOMPARE(rig.controller.state(), CodexAppServerController::State::connected);
    }

    // The daemon goes (stopped, or killed and its link left dangling) and a new one comes: meanwhile the
    // session shows disconnected and the old request is gone unanswered; the new daemon numbers its requests
    // from 0 again, and the answer goes to it alone.
    void aRestartedDaemonIsFollowedAgain_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("stopped") << int(SIGTERM);
        QTest::newRow("killed") << int(SIGKILL);
    }

    void aRestartedDaemonIsFollowedAgain() {
        QFETCH(int, signal);
        FakeCodex fake(script(approvalSteps()));
        QVERIFY(fake.start());
        const qint64 first = fake.pid();
        Rig rig(fake);
        rig.controller.start();
        QVERIFY(rig.waitForRequest());

        QVERIFY(fake.stop(signal));
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), CodexAppServerController::State::waiting, waitMs);
        QVERIFY(rig.registry.pendingRequests().isEmpty());
        QVERIFY(rig.session(QStringLiteral("A"))->disconnectedSince.isValid());
        QVERIFY(rig.session(QStringLiteral("A"))->questions.isEmpty());

        fake.setScript(script(approvalSteps()));
        QVERIFY(fake.start());
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), CodexAppServerController::State::connected, waitMs);
        QVERIFY(rig.waitForRequest());
        QCOMPARE(rig.registry.pendingRequests().value(0).requestID(), QStringLiteral("n:0"));
        QVERIFY(!rig.session(QStringLiteral("A"))->disconnectedSince.isValid());
        QVERIFY(rig.accept());
        QTRY_COMPARE_WITH_TIMEOUT(rig.responsesReceivedBy(fake.pid()).size(), 1, waitMs);
        QVERIFY(rig.responsesReceivedBy(first).isEmpty());
    }

    // Sessions whose daemon does not come back leave after the grace period.
    void disconnectedSessionsLeaveAfterTheGrace() {
        FakeCodex fake(script(approvalSteps()));
        QVERIFY(fake.start());
        CodexAppServerController::Timing timing = Rig::fastTiming();
        timing.disconnectedGrace = 300ms;
        Rig rig(fake, timing);
        rig.controller.start();
        QVERIFY(rig.waitForRequest());
        QVERIFY(fake.stop());
        QTRY_VERIFY_WITH_TIMEOUT(rig.session(QStringLiteral("A")).has_value() &&
                                     rig.session(QStringLiteral("A"))->disconnectedSince.isValid(),
                                 waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.session(QStringLiteral("A")).has_value(), waitMs);
    }

    // Quitting leaves the daemon and its threads alone: no answer or decline for a waiting request, and the
    // daemon runs on.
    void stopLeavesTheDaemonAlone() {
        FakeCodex fake(script(approvalSteps()));
        QVERIFY(fake.start());
        Rig rig(fake);
        rig.controller.start();
        QVERIFY(rig.waitForRequest());
        rig.controller.stop();
        QCOMPARE(rig.controller.state(), CodexAppServerController::State::idle);
        QVERIFY(rig.registry.pendingRequests().isEmpty());
        QTest::qWait(300); // whatever would have been sent has arrived by now
        QVERIFY(rig.responsesReceivedBy(fake.pid()).isEmpty());
        QVERIFY(fake.running());
    }

    // A daemon whose handshake fails is reported in the status and tried again after a pause.
    void aFailedHandshakeIsReportedAndRetried_data() {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<QString>("status");
        const auto options = [](const json& value) { return QByteArray::fromStdString(value.dump()); };
        const json refusal = {{"id", 1}, {"error", {{"code", -32600}, {"message", "busy"}}}};
        const json notTheReply = {{"method", "configWarning"}, {"params", json::object()}};
        QTest::newRow("initialize refused")
            << options({{"initializeReplies", {refusal.dump()}}})
            << QStringLiteral("Codex connection failed: the Codex app-server refused initialize: busy");
        QTest::newRow("a first message that is not the reply")
            << options({{"initializeReplies", {notTheReply.dump()}}})
            << QStringLiteral("Codex connection failed: the Codex app-server's first message is not the "
                              "initialize reply");
        QTest::newRow("connection closed at once")
            << options({{"rejectConnections", 1}}) << QStringLiteral("Codex connection failed: ");
    }

    void aFailedHandshakeIsReportedAndRetried() {
        QFETCH(QByteArray, options);
        QFETCH(QString, status);
        FakeCodex fake(script(approvalSteps(), json::parse(options.toStdString())));
        QVERIFY(fake.start());
        Rig rig(fake);
        QSignalSpy statuses(&rig.controller, &CodexAppServerController::statusChanged);
        rig.controller.start();
        QVERIFY(rig.waitForRequest()); // the second attempt gets the real reply
        bool reported = false;
        for (const QList<QVariant>& arguments : std::as_const(statuses))
            reported = reported || arguments.value(0).toString().startsWith(status);
        QVERIFY2(reported, qPrintable(statuses.isEmpty() ? QString() : statuses.last().value(0).toString()));
    }

    // A daemon that accepts us and then hangs up, or sends what we cannot read, right after the initialize
    // reply: each such connection counts as a failed attempt, so the pause before the next one keeps
    // doubling (reconnecting at once made hundreds of connections a second; a pause that started over with
    // every initialize reply retried at the shortest one for ever). The fourth connection is served.
    void aConnectionThatDiesYoungKeepsThePauseGrowing_data() {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<QString>("status");
        const auto options = [](const json& value) { return QByteArray::fromStdString(value.dump()); };
        QTest::newRow("closed right after initialize")
            << options({{"closeAfterInitialize", 3}})
            << QStringLiteral("Codex connection failed: the Codex app-server closed the connection soon "
                              "after the handshake");
        QTest::newRow("a bad frame right after initialize")
            << options({{"garbageAfterInitialize", 3}})
            << QStringLiteral("Codex connection failed: unreadable message from the Codex app-server: ");
    }

    void aConnectionThatDiesYoungKeepsThePauseGrowing() {
        QFETCH(QByteArray, options);
        QFETCH(QString, status);
        FakeCodex fake(script(approvalSteps(), json::parse(options.toStdString())));
        QVERIFY(fake.start());
        Rig::ManualClock clock; // never moves: no connection ever lasts
        CodexAppServerController::Timing timing = Rig::fastTiming();
        timing.retryPause = 40ms;
        timing.longestRetryPause = 1h;
        timing.healthyConnection = 1s;
        timing.clock = clock.source();
        Rig rig(fake, timing);
        QSignalSpy statuses(&rig.controller, &CodexAppServerController::statusChanged);
        rig.controller.start();
        QVERIFY(rig.waitForRequest());

        bool reported = false;
        for (const QList<QVariant>& arguments : std::as_const(statuses))
            reported = reported || arguments.value(0).toString().startsWith(status);
        QVERIFY2(reported, qPrintable(statuses.isEmpty() ? QString() : statuses.last().value(0).toString()));
        const QList<json> connects = fake.events("connect");
        QCOMPARE(connects.size(), 4);
        // The pauses were 40, 80 and 160 ms; a timer may fire a little early, never by a tenth.
        std::chrono::nanoseconds pause = 40ms;
        for (qsizetype i = 1; i < connects.size(); ++i, pause *= 2) {
            const qint64 gap = connects[i]["t"].get<qint64>() - connects[i - 1]["t"].get<qint64>();
            QVERIFY2(gap >= pause.count() * 9 / 10,
                     qPrintable(QStringLiteral("connection %1 came %2 ms after the one before")
                                    .arg(i + 1)
                                    .arg(double(gap) / 1e6)));
        }
    }

    // A connection that ends after it has lasted is looked for again at once (a daemon restarted after a
    // while of work); one that ends sooner waits for the pause, here an hour.
    void aConnectionThatLastedIsLookedForAgainAtOnce_data() {
        QTest::addColumn<int>("livedSeconds");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("lasted") << 30 << true;
        QTest::newRow("died young") << 29 << false;
    }

    void aConnectionThatLastedIsLookedForAgainAtOnce() {
        QFETCH(int, livedSeconds);
        QFETCH(bool, atOnce);
        FakeCodex fake(script(json::array({{{"do", "thread"}, {"id", "A"}, {"cwd", "/work/a"}},
                                           {{"do", "waitSignal"}},
                                           {{"do", "closeConnections"}}})));
        QVERIFY(fake.start());
        Rig::ManualClock clock;
        CodexAppServerController::Timing timing = Rig::fastTiming();
        timing.retryPause = 1h;
        timing.healthyConnection = 30s;
        timing.clock = clock.source();
        Rig rig(fake, timing);
        rig.controller.start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.session(QStringLiteral("A")).has_value(), waitMs);

        clock.now += std::chrono::seconds(livedSeconds);
        ::kill(pid_t(fake.pid()), SIGUSR1);
        if (atOnce) {
            QTRY_COMPARE_WITH_TIMEOUT(fake.events("connect").size(), 2, waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), CodexAppServerController::State::connected,
                                      waitMs);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller.statusText(),
                                  QStringLiteral("Codex connection failed: the Codex app-server closed the "
                                                 "connection soon after the handshake"),
                                  waitMs);
        QTest::qWait(300);
        QCOMPARE(fake.events("connect").size(), 1);
    }

    // A message the client refuses (over the size limit) ends the connection with the reason in the status,
    // and the next attempt waits for the pause: the daemon would most likely send the same again, and
    // reconnecting at once would loop.
    void aRefusedMessageIsReportedAndTheRetryWaits() {
        const std::string oversized = "{\"method\":\"item/agentMessage/delta\",\"params\":{\"delta\":\"" +
                                      std::string(17 << 20, 'x') + "\"}}";
        FakeCodex fake(script(json::array(
            {{{"do", "thread"}, {"id", "A"}, {"cwd", "/work/a"}}, {{"do", "send"}, {"text", oversized}}})));
        QVERIFY(fake.start());
        CodexAppServerController::Timing timing = Rig::fastTiming();
        timing.retryPause = 1h;
        Rig rig(fake, timing);
        rig.controller.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller.statusText(),
                                  QStringLiteral("Codex connection failed: message larger than 16 MiB"),
                                  waitMs);
        QCOMPARE(rig.controller.state(), CodexAppServerController::State::waiting);
        QTest::qWait(300);
        QCOMPARE(fake.events("connect").size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCodexAppServerController)
#include "test_codex_app_server_controller.moc"
