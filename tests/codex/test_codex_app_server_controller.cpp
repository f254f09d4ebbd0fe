// SPDX-License-Identifier: MIT
// Over 400 lines: one test program per class; every case drives the controller against the fake app-server
// process, started for real, and shares that rig.
#include "codex/codex_app_server_controller.h"
#include "codex/codex_pending_request_registry.h"
#include "model/agent_session_store.h"

#include "codex/fake_codex.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>

using namespace quorrel;
using quorrel::testing::FakeCodex;
using json = nlohmann::json;
using namespace std::chrono_literals;

// JSON values have no QTest printer: compare them and show both sides on a mismatch.
#define COMPARE_JSON(actual, expected)                                                                       \
    QVERIFY2(json(actual) == json(expected),                                                                 \
             qPrintable(QString::fromStdString(json(actual).dump() + " != " + json(expected).dump())))

namespace {

constexpr int waitMs = 15000;

// Short durations for everything that would otherwise make a test wait for real.
CodexAppServerController::Timing quickTiming() {
    CodexAppServerController::Timing timing;
    timing.connectAttempts = 30;
    timing.connectRetryPause = 50ms;
    timing.handshakeTimeout = 5s;
    timing.answerTimeout = 1h;
    timing.terminateChecks = 10;
    timing.terminateCheckInterval = 20ms;
    timing.resumeAttempts = 5;
    return timing;
}

// The store, the registry and the controller, on this thread, as the services thread would hold them.
struct Rig {
    explicit Rig(CodexAppServerController::Timing timing = quickTiming())
        : controller(&store, &registry, timing) {}

    ~Rig() {
        if (controller.state() != CodexAppServerController::State::idle)
            stop();
    }

    std::optional<Result<void>> start() {
        std::optional<Result<void>> outcome;
        controller.start([&outcome](const Result<void>& result) { outcome = result; });
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, waitMs))
            return std::nullopt;
        return outcome;
    }

    bool stop() {
        bool done = false;
        controller.stop([&done] { done = true; });
        return QTest::qWaitFor([&] { return done; }, waitMs);
    }

    std::optional<AgentSession> session(const QString& threadID) const {
        for (const AgentSession& session : store.snapshot())
            if (session.id == sessionKey(AgentKind::codex, threadID))
                return session;
        return std::nullopt;
    }

    bool waitForState(const QString& threadID, AgentSessionState state) const {
        return QTest::qWaitFor(
            [&] {
                const auto found = session(threadID);
                return found && found->state == state;
            },
            waitMs);
    }

    bool waitForPending(const QString& requestID) {
        return QTest::qWaitFor([&] { return registry.contains(requestID); }, waitMs);
    }

    AgentSessionStore store;
    CodexPendingRequestRegistry registry{CodexPendingRequestRegistry::defaultTimeout, &store};
    CodexAppServerController controller;
};

json step(const char* what, json fields = json::object()) {
    fields["do"] = what;
    return fields;
}

json script(json steps, json options = json::object()) {
    return {{"options", std::move(options)}, {"steps", std::move(steps)}};
}

// The real shape of a command approval: no "decline" among the decisions, and an object among the strings.
json commandApprovalParams(json decisions = json::array({"accept",
                                                         {{"acceptWithExecpolicyAmendment",
                                                           {{"execpolicy_amendment", {"touch", "x"}}}}},
                                                         "cancel"})) {
    return {{"kind", "command"},
            {"itemId", "call_1"},
            {"command", "/bin/bash -lc 'touch x'"},
            {"cwd", "/home/ada/proj"},
            {"availableDecisions", std::move(decisions)}};
}

json twoQuestionParams() {
    return {
        {"itemId", "call_2"},
        {"questions",
         {{{"id", "color"},
           {"header", "Colour"},
           {"question", "Which colour should the mascot be?"},
           {"isOther", true},
           {"isSecret", false},
           {"options",
            {{{"label", "Blue"}, {"description", "Calm"}}, {{"label", "Orange"}, {"description", "Loud"}}}}},
          {{"id", "name"},
           {"header", "Name"},
           {"question", "What should it be called?"},
           {"isOther", false},
           {"isSecret", false},
           {"options", nullptr}}}},
        {"isBlocking", true},
        {"autoResolutionMs", nullptr}};
}

// Frames the fake received that are responses (no method) to the server request with this id.
QStringList responsesTo(const FakeCodex& fake, qint64 requestID) {
    QStringList texts;
    for (const std::string& text : fake.received()) {
        const json frame = json::parse(text, nullptr, false);
        if (frame.is_object() && !frame.contains("method") && frame.value("id", json()) == json(requestID))
            texts.append(QString::fromStdString(text));
    }
    return texts;
}

// thread/resume requests the fake received for this thread.
QList<json> resumesFor(const FakeCodex& fake, const std::string& threadID) {
    QList<json> found;
    for (const json& frame : fake.receivedFrames())
        if (frame.value("method", std::string()) == "thread/resume" && frame.contains("params") &&
            frame["params"].value("threadId", std::string()) == threadID)
            found.append(frame);
    return found;
}

bool signalFake(const FakeCodex& fake) {
    const auto pid = fake.serverPid();
    return pid && ::kill(pid_t(*pid), SIGUSR1) == 0;
}

} // namespace

class TestCodexAppServerController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void remoteCommandNamesThePort() {
        QCOMPARE(CodexAppServerController::remoteCommand(51234),
                 QStringLiteral("codex --remote ws://127.0.0.1:51234"));
        const Result<quint16> port = CodexAppServerController::freePort();
        QVERIFY(port.ok());
        QVERIFY(port.value() > 0);
    }

    // Connections the fake must see before start() succeeds: refused ones, and ones whose first frame is not
    // the initialize reply. Every attempt sends initialize as a text frame; the child is never restarted.
    void handshakeSucceedsAfterFailedAttempts_data() {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<int>("connections");

        QTest::newRow("first two connections refused") << QByteArray(R"({"rejectConnections":2})") << 3;
        QTest::newRow("listening only after a while") << QByteArray(R"({"listenDelayMs":300})") << 1;
        // The fake's raw replies to the first initialize requests, one per failed attempt.
        const auto replies = [](std::initializer_list<const char*> texts) {
            json list = json::array();
            for (const char* text : texts)
                list.push_back(text);
            return QByteArray::fromStdString(json{{"initializeReplies", list}}.dump());
        };
        QTest::newRow("error next to a result")
            << replies({R"({"id":1,"result":{},"error":{"code":-1,"message":"no"}})"}) << 2;
        QTest::newRow("another id") << replies({R"({"id":2,"result":{}})"}) << 2;
        QTest::newRow("the id as text") << replies({R"({"id":"1","result":{}})"}) << 2;
        QTest::newRow("no result") << replies({R"({"id":1})"}) << 2;
        QTest::newRow("not JSON, then jsonrpc 1.0")
            << replies({"hello", R"({"jsonrpc":"1.0","id":1,"result":{}})"}) << 3;
        QTest::newRow("a notification first") << replies({R"({"method":"configWarning","params":{}})"}) << 2;
    }

    void handshakeSucceedsAfterFailedAttempts() {
        QFETCH(QByteArray, options);
        QFETCH(int, connections);
        FakeCodex fake(script(json::array(), json::parse(options.toStdString())));
        QVERIFY(fake.valid());
        Rig rig;

        const auto outcome = rig.start();
        QVERIFY(outcome.has_value());
        QVERIFY2(outcome->ok(), qPrintable(outcome->error().description));
        QCOMPARE(rig.controller.state(), CodexAppServerController::State::connected);
        if (QByteArray(QTest::currentDataTag()) != "listening only after a while")
            QCOMPARE(fake.events("connect").size(), connections);
        else
            QVERIFY(fake.events("connect").size() >= 1);

        // One child, started as the real one would be.
        const QList<json> starts = fake.events("start");
        QCOMPARE(starts.size(), 1);
        const quint16 port = rig.controller.port();
        QVERIFY(port > 0);
        const json expectedArgs = {"app-server", "--listen", "ws://127.0.0.1:" + std::to_string(port)};
        COMPARE_JSON(std::vector<json>(starts[0]["argv"].begin() + 1, starts[0]["argv"].end()), expectedArgs);
        QCOMPARE(rig.controller.remoteCommand(),
                 QStringLiteral("codex --remote ws://127.0.0.1:%1").arg(port));

        // Only text frames, and nothing but initialize (no "initialized" notification).
        QVERIFY(fake.events("binary").isEmpty());
        const QList<json> frames = fake.receivedFrames();
        QCOMPARE(frames.size(), fake.events("recv").size());
        for (const json& frame : frames) {
            COMPARE_JSON(frame.value("method", std::string()), "initialize");
            COMPARE_JSON(frame["id"], json(1));
            COMPARE_JSON(frame["jsonrpc"], json("2.0"));
            COMPARE_JSON(frame["params"]["clientInfo"],
                         json({{"name", "quorrel"}, {"title", "Quorrel"}, {"version", QUORREL_VERSION}}));
            COMPARE_JSON(frame["params"]["capabilities"], json({{"experimentalApi", true}}));
        }
    }

    // Attempts that all fail end the start with the last attempt's error and leave no child behind.
    void startFailsWhenNoAttemptSucceeds_data() {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("reason");

        QTest::newRow("never listens")
            << QByteArray(R"({"neverListen":true})") << int(Error::other) << QStringLiteral("refused");
        QTest::newRow("never answers initialize") << QByteArray(R"({"silentInitialize":true})") << ETIMEDOUT
                                                  << QStringLiteral("no initialize reply in time");
        QTest::newRow("always refuses")
            << QByteArray(R"({"rejectConnections":100})") << int(Error::other) << QString();
    }

    void startFailsWhenNoAttemptSucceeds() {
        QFETCH(QByteArray, options);
        QFETCH(int, errorCode);
        QFETCH(QString, reason);
        FakeCodex fake(script(json::array(), json::parse(options.toStdString())));
        CodexAppServerController::Timing timing = quickTiming();
        // Long enough for the child to be up by the last attempt, even on a busy machine.
        timing.connectAttempts = 4;
        timing.connectRetryPause = 400ms;
        timing.handshakeTimeout = 300ms;
        Rig rig(timing);

        const auto outcome = rig.start();
        QVERIFY(outcome.has_value());
        QVERIFY(!outcome->ok());
        QCOMPARE(outcome->error().code, errorCode);
        QVERIFY2(outcome->error().description.startsWith(
                     QStringLiteral("ws://127.0.0.1:%1: ").arg(rig.controller.port())),
                 qPrintable(outcome->error().description));
        QVERIFY2(outcome->error().description.contains(reason, Qt::CaseInsensitive),
                 qPrintable(outcome->error().description));
        QCOMPARE(rig.controller.state(), CodexAppServerController::State::idle);
        QVERIFY(fake.events("connect").size() <= timing.connectAttempts);
        QCOMPARE(fake.events("start").size(), 1);
        const auto group = fake.processGroup();
        QVERIFY(group.has_value());
        QTRY_COMPARE_WITH_TIMEOUT(FakeCodex::liveMembers(*group), 0, waitMs);
    }

    void startTwiceLaunchesOnce() {
        FakeCodex fake(script(json::array(), {{"listenDelayMs", 100}}));
        Rig rig;
        std::optional<Result<void>> first;
        std::optional<Result<void>> second;
        rig.controller.start([&](const Result<void>& result) { first = result; });
        rig.controller.start([&](const Result<void>& result) { second = result; });
        QVERIFY(second.has_value()); // at once, while the first is still starting
        QVERIFY(second->ok());
        QVERIFY(!first.has_value());
        QVERIFY(QTest::qWaitFor([&] { return first.has_value(); }, waitMs));
        QVERIFY(first->ok());

        std::optional<Result<void>> third;
        rig.controller.start([&](const Result<void>& result) { third = result; });
        QVERIFY(third.has_value() && third->ok());
        QTest::qWait(100);
        QCOMPARE(fake.events("start").size(), 1);
        QCOMPARE(fake.events("connect").size(), 1);
    }

    void codexMissingFromPathFailsAtOnce() {
        FakeCodex fake(script(json::array()), /*onPath=*/false);
        CodexAppServerController::Timing timing = quickTiming();
        timing.connectRetryPause = 1h; // a second attempt would never come
        timing.handshakeTimeout = 1h;
        Rig rig(timing);

        const auto outcome = rig.start();
        QVERIFY(outcome.has_value());
        QVERIFY(!outcome->ok());
        QCOMPARE(outcome->error().description, QStringLiteral("codex was not found on PATH"));
        QCOMPARE(rig.controller.state(), CodexAppServerController::State::idle);
        QVERIFY(fake.events("start").isEmpty());
    }

    void stopWhileStartingFailsTheStart() {
        FakeCodex fake(script(json::array(), {{"neverListen", true}}));
        CodexAppServerController::Timing timing = quickTiming();
        timing.connectRetryPause = 1h;
        Rig rig(timing);
        std::optional<Result<void>> outcome;
        rig.controller.start([&](const Result<void>& result) { outcome = result; });
        QVERIFY(QTest::qWaitFor([&] { return fake.processGroup().has_value(); }, waitMs));
        QVERIFY(rig.stop());
        QVERIFY(outcome.has_value());
        QVERIFY(!outcome->ok());
        QCOMPARE(rig.controller.state(), CodexAppServerController::State::idle);
        QTRY_COMPARE_WITH_TIMEOUT(FakeCodex::liveMembers(*fake.processGroup()), 0, waitMs);
    }

    // A thread driven by another client: thread/started gives the session (cwd from params.thread.cwd) and a
    // thread/resume, which fails until the first turn and is asked again once the thread is active; from
    // then on its turns reach the store.
    void followsAThreadOfAnotherClient() {
        FakeCodex fake(script({
            step("thread", {{"id", "t1"}, {"cwd", "/home/ada/proj"}}),
            step("thread", {{"id", "helper"}, {"ephemeral", true}}),
            step("waitResume", {{"thread", "t1"}}), // answered "no rollout found"
            step("turn", {{"thread", "t1"}}),
            step("waitSubscribed", {{"thread", "t1"}}),
            step("completeTurn", {{"thread", "t1"}}),
            step("turn", {{"thread", "t1"}}),
        }));
        Rig rig;
        QVERIFY(rig.start().value_or(Error{}).ok());

        QVERIFY(rig.waitForState(QStringLiteral("t1"), AgentSessionState::working));
        const AgentSession session = *rig.session(QStringLiteral("t1"));
        QCOMPARE(session.cwd, QStringLiteral("/home/ada/proj"));
        QCOMPARE(session.title, QStringLiteral("Codex"));
        QCOMPARE(session.agent, AgentKind::codex);

        // The first resume met "no rollout found"; the second, after the thread went active, subscribed.
        const QList<json> resumes = resumesFor(fake, "t1");
        QCOMPARE(resumes.size(), 2);
        QVERIFY(resumes[0]["id"].is_string());
        QVERIFY(resumes[1]["id"].is_string());
        QVERIFY(resumes[0]["id"] != resumes[1]["id"]);
        COMPARE_JSON(resumes[0]["params"], json({{"threadId", "t1"}}));
        COMPARE_JSON(resumes[0]["jsonrpc"], json("2.0"));
        QCOMPARE(fake.events("subscribed").size(), 1);
        QVERIFY(resumesFor(fake, "helper").isEmpty());
    }

    // A thread that never gets a turn is asked for at most resumeAttempts times, however often it goes
    // active.
    void resumeRetriesAreBounded() {
        json steps = json::array({step("thread", {{"id", "t2"}})});
        const json active = {
            {"method", "thread/status/changed"},
            {"params",
             {{"threadId", "t2"}, {"status", {{"type", "active"}, {"activeFlags", json::array()}}}}}};
        for (int i = 0; i < 8; ++i) {
            steps.push_back(step("sleep", {{"ms", 40}}));
            steps.push_back(step("send", {{"frame", active}}));
        }
        steps.push_back(step("sleep", {{"ms", 40}}));
        steps.push_back(step("thread", {{"id", "t3"}}));
        FakeCodex fake(script(steps));
        CodexAppServerController::Timing timing = quickTiming();
        timing.resumeAttempts = 3;
        Rig rig(timing);
        QVERIFY(rig.start().value_or(Error{}).ok());

        QVERIFY(QTest::qWaitFor([&] { return !resumesFor(fake, "t3").isEmpty(); }, waitMs));
        QCOMPARE(resumesFor(fake, "t2").size(), 3);
    }

    // A frame that is not valid JSON-RPC ends all processing of the connection; anything else goes on.
    void badFrameEndsTheReceiveLoop_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("ends");

        QTest::newRow("jsonrpc 1.0") << QByteArray(
                                            R"({"jsonrpc":"1.0","method":"configWarning","params":{}})")
                                     << true;
        QTest::newRow("not JSON") << QByteArray("not json") << true;
        QTest::newRow("neither id nor method") << QByteArray(R"({"result":{}})") << true;
        QTest::newRow("fractional id") << QByteArray(R"({"id":7.5,"method":"configWarning"})") << true;
        QTest::newRow("closed by the server") << QByteArray() << true;
        QTest::newRow("no jsonrpc") << QByteArray(R"({"method":"configWarning","params":{}})") << false;
        QTest::newRow("jsonrpc 2.0") << QByteArray(
                                            R"({"jsonrpc":"2.0","method":"configWarning","params":{}})")
                                     << false;
        QTest::newRow("response nobody asked for") << QByteArray(R"({"id":99,"result":{}})") << false;
    }

    void badFrameEndsTheReceiveLoop() {
        QFETCH(QByteArray, frame);
        QFETCH(bool, ends);
        const json turnStarted = {{"method", "turn/started"}, {"params", {{"threadId", "t1"}}}};
        FakeCodex fake(script({
            step("thread", {{"id", "t1"}}),
            frame.isEmpty() ? step("closeConnections") : step("send", {{"text", frame.toStdString()}}),
            step("send", {{"frame", turnStarted}}),
        }));
        Rig rig;
        QVERIFY(rig.start().value_or(Error{}).ok());

        if (!ends) {
            QVERIFY(rig.waitForState(QStringLiteral("t1"), AgentSessionState::working));
            QCOMPARE(rig.controller.state(), CodexAppServerController::State::connected);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), CodexAppServerController::State::silent, waitMs);
        QVERIFY(rig.session(QStringLiteral("t1")).has_value());
        QTest::qWait(200); // the turn/started behind the bad frame has long arrived by now
        QCOMPARE(rig.session(QStringLiteral("t1"))->state, AgentSessionState::idle);
    }

    // The user answers an approval (request id 0, replayed to us after our resume): the exact response goes
    // out and the session moves from needs-input to working.
    void approvalAnsweredByTheUser_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QString>("decision");
        QTest::addColumn<QByteArray>("response");

        QTest::newRow("command accepted")
            << QByteArray("item/commandExecution/requestApproval")
            << QByteArray::fromStdString(commandApprovalParams().dump()) << QStringLiteral("accept")
            << QByteArray(R"({"id":0,"jsonrpc":"2.0","result":{"decision":"accept"}})");
        QTest::newRow("command cancelled")
            << QByteArray("item/commandExecution/requestApproval")
            << QByteArray::fromStdString(commandApprovalParams().dump()) << QStringLiteral("cancel")
            << QByteArray(R"({"id":0,"jsonrpc":"2.0","result":{"decision":"cancel"}})");
        QTest::newRow("file change declined")
            << QByteArray("item/fileChange/requestApproval")
            << QByteArray(R"({"itemId":"call_3","reason":null,"grantRoot":null})")
            << QStringLiteral("decline")
            << QByteArray(R"({"id":0,"jsonrpc":"2.0","result":{"decision":"decline"}})");
    }

    void approvalAnsweredByTheUser() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, params);
        QFETCH(QString, decision);
        QFETCH(QByteArray, response);
        FakeCodex fake(script({
            step("thread", {{"id", "t1"}}),
            step("turn", {{"thread", "t1"}}),
            step("request", {{"thread", "t1"},
                             {"method", method.toStdString()},
                             {"params", json::parse(params.toStdString())}}),
            step("waitResolved"),
            step("completeTurn", {{"thread", "t1"}}),
        }));
        Rig rig;
        QVERIFY(rig.start().value_or(Error{}).ok());

        QVERIFY(rig.waitForPending(QStringLiteral("n:0")));
        const AgentSession asking = *rig.session(QStringLiteral("t1"));
        QCOMPARE(asking.state, AgentSessionState::needsInput);
        QCOMPARE(asking.questions.size(), 1);
        QCOMPARE(asking.questions[0].id, QStringLiteral("t1:approval:n:0"));

        QVERIFY(
            rig.registry.resolve(QStringLiteral("n:0"), {{QStringLiteral("t1:approval:n:0"), {decision}}}));
        const AgentSession answered = *rig.session(QStringLiteral("t1"));
        QCOMPARE(answered.state, AgentSessionState::working);
        QVERIFY(answered.questions.isEmpty());

        QVERIFY(QTest::qWaitFor([&] { return !responsesTo(fake, 0).isEmpty(); }, waitMs));
        QCOMPARE(responsesTo(fake, 0), QStringList{QString::fromUtf8(response)});
        QCOMPARE(fake.events("resolved").size(), 1);
        QVERIFY(rig.waitForState(QStringLiteral("t1"), AgentSessionState::idle)); // the turn went on
    }

    // Another client answers first: the card is withdrawn, its question leaves the session, and we send
    // nothing for it, not even the decline fallback.
    void approvalAnsweredElsewhere() {
        FakeCodex fake(script({
            step("thread", {{"id", "t1"}}),
            step("turn", {{"thread", "t1"}}),
            step("waitSubscribed", {{"thread", "t1"}}),
            step("request", {{"thread", "t1"},
                             {"method", "item/commandExecution/requestApproval"},
                             {"params", commandApprovalParams({"accept", "decline"})}}),
            step("waitSignal"),
            step("resolveElsewhere", {{"request", 0}}),
            step("thread", {{"id", "t2"}}),
        }));
        QList<CodexPendingRequestRegistry::Snapshot> published; // outlives the rig's last publication
        Rig rig;
        rig.registry.subscribe(&rig.registry, [&](const auto& list) { published.append(list); });
        QVERIFY(rig.start().value_or(Error{}).ok());

        QVERIFY(rig.waitForPending(QStringLiteral("n:0")));
        QCOMPARE(rig.session(QStringLiteral("t1"))->state, AgentSessionState::needsInput);
        QVERIFY(signalFake(fake));

        QVERIFY(QTest::qWaitFor([&] { return !resumesFor(fake, "t2").isEmpty(); }, waitMs));
        QVERIFY(!rig.registry.contains(QStringLiteral("n:0")));
        QTRY_VERIFY_WITH_TIMEOUT(!published.isEmpty() && published.last().isEmpty(), waitMs);
        const AgentSession session = *rig.session(QStringLiteral("t1"));
        QVERIFY(session.questions.isEmpty());
        QCOMPARE(session.state, AgentSessionState::working);
        QVERIFY(responsesTo(fake, 0).isEmpty());
        // A later resolve from the user finds nothing to answer.
        QVERIFY(!rig.registry.resolve(QStringLiteral("n:0"),
                                      {{QStringLiteral("t1:approval:n:0"), {QStringLiteral("accept")}}}));
        QTest::qWait(100);
        QVERIFY(responsesTo(fake, 0).isEmpty());
    }

    void userInputWithTwoQuestions() {
        FakeCodex fake(script({
            step("thread", {{"id", "t1"}}),
            step("turn", {{"thread", "t1"}}),
            step("request", {{"thread", "t1"},
                             {"method", "item/tool/requestUserInput"},
                             {"params", twoQuestionParams()}}),
            step("waitResolved"),
        }));
        Rig rig;
        QVERIFY(rig.start().value_or(Error{}).ok());

        QVERIFY(rig.waitForPending(QStringLiteral("n:0")));
        const AgentSession asking = *rig.session(QStringLiteral("t1"));
        QCOMPARE(asking.state, AgentSessionState::needsInput);
        QCOMPARE(asking.questions.size(), 2);
        QCOMPARE(asking.questions[0].id, QStringLiteral("t1:input:n:0:0"));
        QCOMPARE(asking.questions[0].prompt, QStringLiteral("Which colour should the mascot be?"));
        QCOMPARE(asking.questions[0].choices.size(), 2);
        QVERIFY(asking.questions[0].allowsFreeText);
        QCOMPARE(asking.questions[1].id, QStringLiteral("t1:input:n:0:1"));
        QVERIFY(asking.questions[1].allowsFreeText);
        const auto pending = rig.registry.pendingRequests();
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending[0].sessionQuestions(), asking.questions);
        // The card asks under the tool's own ids, which the response must use.
        QCOMPARE(pending[0].questions[0].id, QStringLiteral("color"));
        QCOMPARE(pending[0].questions[1].id, QStringLiteral("name"));

        QVERIFY(rig.registry.resolve(
            QStringLiteral("n:0"),
            {{QStringLiteral("color"), {QStringLiteral("Blue")}},
             {QStringLiteral("name"), {QStringLiteral("Quorrel"), QStringLiteral("Q")}}}));
        QCOMPARE(rig.session(QStringLiteral("t1"))->state, AgentSessionState::working);
        QVERIFY(rig.session(QStringLiteral("t1"))->questions.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !responsesTo(fake, 0).isEmpty(); }, waitMs));
        QCOMPARE(
            responsesTo(fake, 0),
            QStringList{QStringLiteral(
                R"({"id":0,"jsonrpc":"2.0","result":{"answers":{"color":{"answers":["Blue"]},"name":{"answers":["Quorrel","Q"]}}}})")});
    }

    // Requests nobody answers in time get the decline decision when it was offered and nothing otherwise;
    // requests of other methods are never registered and never answered.
    void unansweredRequests_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QByteArray>("response");

        QTest::newRow("approval offering decline")
            << QByteArray("item/commandExecution/requestApproval")
            << QByteArray::fromStdString(commandApprovalParams({"accept", "decline"}).dump()) << true
            << QByteArray(R"({"id":0,"jsonrpc":"2.0","result":{"decision":"decline"}})");
        QTest::newRow("approval without decline")
            << QByteArray("item/commandExecution/requestApproval")
            << QByteArray::fromStdString(commandApprovalParams().dump()) << true << QByteArray();
        QTest::newRow("user input") << QByteArray("item/tool/requestUserInput")
                                    << QByteArray::fromStdString(twoQuestionParams().dump()) << true
                                    << QByteArray();
        QTest::newRow("unsupported method") << QByteArray("item/permissions/requestApproval")
                                            << QByteArray(R"({"reason":"network"})") << false << QByteArray();
        QTest::newRow("malformed user input")
            << QByteArray("item/tool/requestUserInput") << QByteArray(R"({"questions":[{"id":"q"}]})")
            << false << QByteArray();
    }

    void unansweredRequests() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, params);
        QFETCH(bool, registered);
        QFETCH(QByteArray, response);
        FakeCodex fake(script({
            step("thread", {{"id", "t1"}}),
            step("turn", {{"thread", "t1"}}),
            step("waitSubscribed", {{"thread", "t1"}}),
            step("request", {{"thread", "t1"},
                             {"method", method.toStdString()},
                             {"params", json::parse(params.toStdString())}}),
            step("waitSignal"),
            step("thread", {{"id", "t2"}}),
        }));
        CodexAppServerController::Timing timing = quickTiming();
        timing.answerTimeout = 150ms;
        bool everRegistered = false; // outlives the rig's last publication
        Rig rig(timing);
        rig.registry.subscribe(&rig.registry, [&](const auto& list) { everRegistered |= !list.isEmpty(); });
        QVERIFY(rig.start().value_or(Error{}).ok());

        QVERIFY(QTest::qWaitFor(
            [&] { return fake.events("subscribed").size() == 1 && !fake.events("send").isEmpty(); }, waitMs));
        if (registered) {
            QVERIFY(rig.waitForPending(QStringLiteral("n:0")));
            QVERIFY(QTest::qWaitFor([&] { return !rig.registry.contains(QStringLiteral("n:0")); }, waitMs));
        }
        QVERIFY(signalFake(fake));
        QVERIFY(QTest::qWaitFor([&] { return !resumesFor(fake, "t2").isEmpty(); }, waitMs));
        QCOMPARE(everRegistered, registered);
        if (response.isEmpty())
            QVERIFY(responsesTo(fake, 0).isEmpty());
        else
            QCOMPARE(responsesTo(fake, 0), QStringList{QString::fromUtf8(response)});
        if (!registered)
            QVERIFY(rig.session(QStringLiteral("t1"))->questions.isEmpty());
    }

    // stop() with two requests waiting: both leave the published list, and a child that ignores SIGTERM
    // while they wait is killed after the grace period.
    void stopWithPendingRequests() {
        FakeCodex fake(script(
            {
                step("thread", {{"id", "t1"}}),
                step("turn", {{"thread", "t1"}}),
                step("request", {{"thread", "t1"},
                                 {"method", "item/commandExecution/requestApproval"},
                                 {"params", commandApprovalParams()}}),
                step("request", {{"thread", "t1"},
                                 {"method", "item/tool/requestUserInput"},
                                 {"params", twoQuestionParams()}}),
            },
            {{"ignoreTermWhilePending", true}}));
        QList<CodexPendingRequestRegistry::Snapshot> published; // outlives the rig's last publication
        Rig rig;
        rig.registry.subscribe(&rig.registry, [&](const auto& list) { published.append(list); });
        QVERIFY(rig.start().value_or(Error{}).ok());
        QVERIFY(rig.waitForPending(QStringLiteral("n:0")));
        QVERIFY(rig.waitForPending(QStringLiteral("n:1")));
        const qint64 group = *fake.processGroup();

        QVERIFY(rig.stop());
        QCOMPARE(rig.controller.state(), CodexAppServerController::State::idle);
        QVERIFY(rig.registry.pendingRequests().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!published.isEmpty() && published.last().isEmpty(), waitMs);
        QVERIFY(!fake.events("term").isEmpty()); // it did ignore the polite request
        QTRY_COMPARE_WITH_TIMEOUT(FakeCodex::liveMembers(group), 0, waitMs);
        QVERIFY(responsesTo(fake, 0).isEmpty());
        QVERIFY(responsesTo(fake, 1).isEmpty());
    }

    // Whether the child is the server itself or a launcher that spawned it, and whether or not the server
    // ignores SIGTERM, nothing of the process group survives stop().
    void stopLeavesNoProcessOfTheGroup_data() {
        QTest::addColumn<bool>("launcher");
        QTest::addColumn<bool>("pending");

        QTest::newRow("server, idle") << false << false;
        QTest::newRow("server, approval pending") << false << true;
        QTest::newRow("launcher, idle") << true << false;
        QTest::newRow("launcher, approval pending") << true << true;
    }

    void stopLeavesNoProcessOfTheGroup() {
        QFETCH(bool, launcher);
        QFETCH(bool, pending);
        json steps = json::array();
        if (pending)
            steps = {step("thread", {{"id", "t1"}}), step("turn", {{"thread", "t1"}}),
                     step("request", {{"thread", "t1"},
                                      {"method", "item/commandExecution/requestApproval"},
                                      {"params", commandApprovalParams()}})};
        FakeCodex fake(script(steps, {{"launcher", launcher}, {"ignoreTermWhilePending", true}}));
        Rig rig;
        QVERIFY(rig.start().value_or(Error{}).ok());
        if (pending)
            QVERIFY(rig.waitForPending(QStringLiteral("n:0")));
        const qint64 group = *fake.processGroup();
        QVERIFY(group > 1);
        QCOMPARE(FakeCodex::liveMembers(group), launcher ? 2 : 1);
        QVERIFY(group != ::getpgrp()); // a group of its own, not ours

        QVERIFY(rig.stop());
        QTRY_COMPARE_WITH_TIMEOUT(FakeCodex::liveMembers(group), 0, waitMs);
    }
};

QTEST_GUILESS_MAIN(TestCodexAppServerController)
#include "test_codex_app_server_controller.moc"
