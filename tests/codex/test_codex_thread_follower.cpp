// SPDX-License-Identifier: MIT
#include "codex/codex_pending_request_registry.h"
#include "codex/codex_thread_follower.h"
#include "model/agent_session_store.h"

#include "codex/captured_frames.h"

#include <QTest>

#include <set>

using namespace quorrel;
using namespace quorrel::testing;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A second client following a thread started by another one: thread/started, "no rollout found", the thread
// goes active, the resume succeeds, an approval arrives and the other client answers it.
const QString followCapture = QStringLiteral("multi-02-second-client-resumes.jsonl");

// The frame the capture has on this line.
json capturedAt(const QString& file, int line) {
    for (const CapturedFrame& frame : capturedFrames(file))
        if (frame.line == line)
            return frame.frame;
    return json();
}

// The store, the registry and a follower whose sends are collected, as the controller would wire them.
struct Rig {
    Rig() : follower(&store, &registry, 1h, 5) {
        follower.setSend([this](const QByteArray& bytes) { sent.append(json::parse(bytes.toStdString())); });
    }

    // False when the frame is not valid JSON-RPC (a broken fixture, not a follower fault).
    bool receive(const json& frame) {
        const Result<CodexJSONRPC> decoded = CodexJSONRPC::decode(QByteArray::fromStdString(frame.dump()));
        if (!decoded)
            return false;
        follower.receive(decoded.value());
        return true;
    }

    std::optional<AgentSession> session(const QString& threadID) const {
        for (const AgentSession& found : store.snapshot())
            if (found.id == sessionKey(AgentKind::codex, threadID))
                return found;
        return std::nullopt;
    }

    AgentSessionStore store;
    CodexPendingRequestRegistry registry{CodexPendingRequestRegistry::defaultTimeout, &store};
    CodexThreadFollower follower;
    QList<json> sent;
};

// "a | b | c" as {"a", "b", "c"}; "" as the empty list.
QStringList list(const char* items) {
    return QString::fromLatin1(items).split(QStringLiteral(" | "), Qt::SkipEmptyParts);
}

json array(const QList<json>& frames) {
    json list = json::array();
    for (const json& frame : frames)
        list.push_back(frame);
    return list;
}

json resumeRequest(const std::string& threadID, int ownNumber) {
    return {{"jsonrpc", "2.0"},
            {"id", "quorrel-" + std::to_string(ownNumber)},
            {"method", "thread/resume"},
            {"params", {{"threadId", threadID}}}};
}

// One step of a thread-following script, "<what> <argument>", as a captured frame made to fit.
json scriptFrame(const QString& step) {
    const QStringList parts = step.split(QLatin1Char(' '));
    const QString what = parts.value(0);
    const std::string argument = parts.value(1).toStdString();
    const json ownID = "quorrel-" + argument;
    json frame;
    if (what == u"started" || what == u"ephemeral") {
        frame = capturedAt(followCapture, 5);
        frame["params"]["thread"]["id"] = argument;
        frame["params"]["thread"]["ephemeral"] = what == u"ephemeral";
    } else if (what == u"active" || what == u"idle") {
        frame = capturedAt(followCapture, what == u"active" ? 8 : 31);
        frame["params"]["threadId"] = argument;
    } else if (what == u"closed") {
        frame = {{"method", "thread/closed"}, {"params", {{"threadId", argument}}}};
    } else if (what == u"noRollout" || what == u"numberedNoRollout") {
        frame = capturedAt(followCapture, 7);
        frame["id"] = what == u"noRollout" ? ownID : json(std::stoi(argument));
    } else if (what == u"refused") {
        frame = capturedAt(followCapture, 7);
        frame["id"] = ownID;
        frame["error"]["message"] = "thread is archived";
    } else if (what == u"resumed") {
        frame = capturedAt(followCapture, 11);
        frame["id"] = ownID;
    }
    return frame;
}

} // namespace

class TestCodexThreadFollower : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initializeRequestNamesThisVersion() {
        const json request = json::parse(CodexThreadFollower::initializeRequest().toStdString());
        QCOMPARE_JSON(request["params"]["clientInfo"]["version"], json(QUORREL_VERSION));
        // The reply the real server gave to the same request.
        QVERIFY(CodexThreadFollower::checkInitializeReply(
                    QByteArray::fromStdString(capturedAt(followCapture, 2).dump()))
                    .ok());
    }

    // Which thread/resume requests go out for a script of incoming frames: "started T" (thread/started),
    // "ephemeral T", "active T" / "idle T" (thread/status/changed), "closed T", replies to our request
    // quorrel-N ("noRollout N", "refused N" for any other error, "resumed N"), "numberedNoRollout N" (the
    // reply with the number N as its id) and "reset". Expected: "T N", a resume of T with the id quorrel-N.
    void resumes_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("thread/started resumes the thread") << list("started A") << list("A 1");
        QTest::newRow("an ephemeral thread is left alone") << list("ephemeral A") << list("");
        QTest::newRow("active, never started: nothing") << list("active A") << list("");
        QTest::newRow("started again while in flight: one request")
            << list("started A | started A") << list("A 1");
        QTest::newRow("subscribed: neither started nor active asks again")
            << list("started A | resumed 1 | started A | active A") << list("A 1");
        QTest::newRow("no rollout, then active: asked again")
            << list("started A | noRollout 1 | active A") << list("A 1 | A 2");
        QTest::newRow("no rollout, then idle: not yet")
            << list("started A | noRollout 1 | idle A") << list("A 1");
        QTest::newRow("active while in flight: asked again on the no rollout")
            << list("started A | active A | noRollout 1") << list("A 1 | A 2");
        QTest::newRow("another error drops the thread until it starts again")
            << list("started A | refused 1 | active A | started A") << list("A 1 | A 2");
        QTest::newRow("a reply counts once")
            << list("started A | noRollout 1 | active A | noRollout 1 | active A") << list("A 1 | A 2");
        QTest::newRow("a reply to an id we never used is ignored")
            << list("started A | noRollout 7 | active A") << list("A 1");
        QTest::newRow("a number id is never ours")
            << list("started A | numberedNoRollout 1 | active A") << list("A 1");
        QTest::newRow("replies reach the thread they were asked for")
            << list("started A | started B | noRollout 2 | resumed 1 | active A | active B")
            << list("A 1 | B 2 | B 3");
        QTest::newRow("a closed thread is forgotten")
            << list("started A | resumed 1 | closed A | started A") << list("A 1 | A 2");
        QTest::newRow("reset forgets threads, ids keep counting")
            << list("started A | reset | noRollout 1 | active A | started A") << list("A 1 | A 2");
    }

    void resumes() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, expected);
        Rig rig;
        for (const QString& step : std::as_const(script)) {
            if (step == u"reset")
                rig.follower.reset();
            else
                QVERIFY2(rig.receive(scriptFrame(step)), qPrintable(step));
        }
        QList<json> expectedFrames;
        for (const QString& resume : std::as_const(expected))
            expectedFrames.append(resumeRequest(resume.section(QLatin1Char(' '), 0, 0).toStdString(),
                                                resume.section(QLatin1Char(' '), 1).toInt()));
        QCOMPARE_JSON(array(rig.sent), array(expectedFrames));
        QVERIFY(rig.registry.pendingRequests().isEmpty());
    }

    // The whole capture of a second client, with the replies to its requests renumbered to our ids: we send
    // what that client sent, and the session goes through the turn with the approval answered elsewhere.
    void replaysTheCapturedFollow() {
        Rig rig;
        QList<json> clientRequests;
        for (const CapturedFrame& captured : capturedFrames(followCapture)) {
            if (!captured.fromServer) {
                if (captured.frame.value("method", std::string()) == "thread/resume")
                    clientRequests.append(captured.frame);
                continue;
            }
            json frame = captured.frame;
            if (captured.line <= 2)
                continue; // the handshake is the controller's
            if (frame.contains("id") && !frame.contains("method")) {
                qsizetype index = 0;
                while (index < clientRequests.size() && clientRequests[index]["id"] != frame["id"])
                    ++index;
                QVERIFY2(index < rig.sent.size(), qPrintable(captured.where()));
                frame["id"] = rig.sent[index]["id"];
            }
            QVERIFY2(rig.receive(frame), qPrintable(captured.where()));
            if (frame.value("method", std::string()) ==
                CodexPendingRequest::commandApprovalMethod.toStdString())
                QVERIFY(rig.registry.contains(QStringLiteral("n:0")));
        }

        QCOMPARE(rig.sent.size(), clientRequests.size());
        std::set<json> ids;
        for (qsizetype i = 0; i < rig.sent.size(); ++i) {
            QCOMPARE_JSON(rig.sent[i]["method"], clientRequests[i]["method"]);
            QCOMPARE_JSON(rig.sent[i]["params"], clientRequests[i]["params"]);
            QVERIFY(rig.sent[i]["id"].is_string());
            ids.insert(rig.sent[i]["id"]);
        }
        QCOMPARE(qsizetype(ids.size()), rig.sent.size());
        QVERIFY(!rig.registry.contains(QStringLiteral("n:0"))); // withdrawn by serverRequest/resolved
        const std::optional<AgentSession> session =
            rig.session(QStringLiteral("01a27e32-11ca-7ee0-ac71-8708db122142"));
        QVERIFY(session.has_value());
        QCOMPARE(session->cwd, QStringLiteral("/home/ada/proj"));
        QVERIFY(session->questions.isEmpty());
        QCOMPARE(session->state, AgentSessionState::idle); // turn/completed was the last word
    }

    // A captured server request waits in the registry; the user's answer goes back as exactly the response
    // the capturing client sent, under the request's own id whatever its kind.
    void requestAnsweredUnderItsID_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("requestLine");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QByteArray>("id"); // replaces the captured id when not empty

        QTest::newRow("command approval")
            << QStringLiteral("turn-02-cmd-approval-untrusted-accept.jsonl") << 27
            << QStringLiteral("01a27e30-6385-7623-b392-b87ef2a3e6a9:approval:n:0") << list("accept")
            << QByteArray();
        QTest::newRow("file change approval")
            << QStringLiteral("turn-10-filechange-approval-accept.jsonl") << 28
            << QStringLiteral("01a27e31-31e9-7a81-be3d-0317c697a697:approval:n:0") << list("accept")
            << QByteArray();
        QTest::newRow("user input") << QStringLiteral("turn-13-request-user-input-plan-mode.jsonl") << 27
                                    << QStringLiteral("color") << list("Blue (Recommended)") << QByteArray();
        QTest::newRow("text id") << QStringLiteral("turn-02-cmd-approval-untrusted-accept.jsonl") << 27
                                 << QStringLiteral("01a27e30-6385-7623-b392-b87ef2a3e6a9:approval:s:0")
                                 << list("accept") << QByteArray(R"("0")");
        QTest::newRow("id beyond a double's precision")
            << QStringLiteral("turn-13-request-user-input-plan-mode.jsonl") << 27 << QStringLiteral("color")
            << list("Blue (Recommended)") << QByteArray("9007199254740993");
    }

    void requestAnsweredUnderItsID() {
        QFETCH(QString, file);
        QFETCH(int, requestLine);
        QFETCH(QString, question);
        QFETCH(QStringList, answer);
        QFETCH(QByteArray, id);
        json request = capturedAt(file, requestLine);
        json response = capturedAt(file, requestLine + 1); // what the capturing client answered
        if (!id.isEmpty()) {
            request["id"] = json::parse(id.toStdString());
            response["id"] = request["id"];
        }
        const QString threadID = QString::fromStdString(request["params"]["threadId"].get<std::string>());
        const QString requestID = JSONRPCID::fromJson(request["id"])->toText();
        Rig rig;

        QVERIFY(rig.receive(request));
        QVERIFY(rig.registry.contains(requestID));
        QVERIFY(rig.sent.isEmpty());
        QCOMPARE(rig.session(threadID)->state, AgentSessionState::needsInput);
        QCOMPARE(rig.session(threadID)->questions.size(), 1);
        // The card asks under the request's question id; the session holds the same question under the id
        // it has there.
        const CodexPendingRequest waiting = rig.registry.pendingRequests().value(0);
        QCOMPARE(waiting.questions.value(0).id, question);
        QCOMPARE(rig.session(threadID)->questions, waiting.sessionQuestions());

        QVERIFY(rig.registry.resolve(requestID, {{question, answer}}));
        QCOMPARE_JSON(array(rig.sent), json::array({response}));
        QVERIFY(rig.session(threadID)->questions.isEmpty());

        // The server then reports the request resolved: it is ours, already answered, and nothing follows.
        QVERIFY(rig.receive(capturedAt(file, requestLine + 2)));
        QCOMPARE(rig.sent.size(), 1);
    }

    // serverRequest/resolved withdraws the waiting request only when its requestId is that request's id, of
    // the same kind; a withdrawn request is never answered.
    void resolvedElsewhere_data() {
        QTest::addColumn<QByteArray>("requestId"); // empty: the member is missing
        QTest::addColumn<bool>("withdrawn");

        QTest::newRow("the same number") << QByteArray("0") << true;
        QTest::newRow("the number as text") << QByteArray(R"("0")") << false;
        QTest::newRow("another number") << QByteArray("1") << false;
        QTest::newRow("a fraction") << QByteArray("0.5") << false;
        QTest::newRow("missing") << QByteArray() << false;
    }

    void resolvedElsewhere() {
        QFETCH(QByteArray, requestId);
        QFETCH(bool, withdrawn);
        const json request = capturedAt(followCapture, 15);
        json resolved = capturedAt(followCapture, 16);
        if (requestId.isEmpty())
            resolved["params"].erase("requestId");
        else
            resolved["params"]["requestId"] = json::parse(requestId.toStdString());
        const QString threadID = QString::fromStdString(request["params"]["threadId"].get<std::string>());
        Rig rig;
        QVERIFY(rig.receive(request));
        QVERIFY(rig.registry.contains(QStringLiteral("n:0")));

        QVERIFY(rig.receive(resolved));
        QCOMPARE(rig.registry.contains(QStringLiteral("n:0")), !withdrawn);
        QCOMPARE(rig.session(threadID)->questions.isEmpty(), withdrawn);
        QCOMPARE(rig.registry.resolve(QStringLiteral("n:0"),
                                      {{threadID + QStringLiteral(":approval:n:0"), list("accept")}}),
                 !withdrawn);
        QCOMPARE(rig.sent.isEmpty(), withdrawn);
    }

    // Frames the follower has no use for change nothing and send nothing.
    void otherFramesAreIgnored_data() {
        QTest::addColumn<QByteArray>("frame");

        const auto captured = [](int line) {
            return QByteArray::fromStdString(capturedAt(followCapture, line).dump());
        };
        QTest::newRow("configWarning") << captured(3);
        QTest::newRow("remoteControl/status/changed") << captured(4);
        QTest::newRow("deprecationNotice") << captured(10);
        QTest::newRow("item/commandExecution/outputDelta") << captured(18);
        QTest::newRow("thread/tokenUsage/updated") << captured(23);
        QTest::newRow("an unsupported request") << QByteArray(
            R"({"id":3,"method":"item/permissions/requestApproval","params":{"threadId":"A"}})");
        QTest::newRow("a reply to the initialize id") << captured(2);
        QTest::newRow("a reply with a text id we never used")
            << QByteArray(R"({"id":"quorrel-1","result":{}})");
        QTest::newRow("serverRequest/resolved for nothing waiting") << captured(16);
    }

    void otherFramesAreIgnored() {
        QFETCH(QByteArray, frame);
        Rig rig;
        QVERIFY(rig.receive(json::parse(frame.toStdString())));
        QVERIFY(rig.sent.isEmpty());
        QVERIFY(rig.registry.pendingRequests().isEmpty());
        QVERIFY(rig.store.snapshot().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCodexThreadFollower)
#include "test_codex_thread_follower.moc"
