// SPDX-License-Identifier: MIT
// Over 400 lines: one test program per class, as everywhere in tests/; most of it is the response table of
// the router, one row per route and body case, which reads best in one place.
#include "agents/hook_router.h"
#include "base/bridge_wire.h"
#include "bridge/http_request_parser.h"
#include "claude/claude_pending_request_registry.h"
#include "claude/claude_permission_request.h"
#include "model/agent_session_store.h"
#include "support/claude_permission_body.h"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <nlohmann/json.hpp>

using namespace quorrel;
using namespace quorrel::testing;
using json = nlohmann::json;

namespace {

// The token is 32 ASCII bytes in base64, sent as the bearer value of the Authorization header on
// every request in this file.
const QString token = QString::fromLatin1(QByteArray("0123456789abcdefghijklmnopqrstuv").toBase64());
const QByteArray bearer = "Bearer " + token.toLatin1();

QByteArray dump(const json& value) {
    return QByteArray::fromStdString(value.dump());
}

// Builds raw HTTP/1.1 text and passes it through the real parser, so that the router sees requests
// exactly as the bridge would hand them over. An empty authorization leaves the header out.
// Content-Length is taken from body.size(), so the parser reads the whole body. A fixture that
// does not parse is a mistake in the test itself, so qFatal stops the whole run.
HTTPRequest request(const QByteArray& method, const QByteArray& path, const QByteArray& authorization,
                    const QByteArray& body) {
    QByteArray raw = method + ' ' + path + " HTTP/1.1\r\n";
    if (!authorization.isEmpty())
        raw += "Authorization: " + authorization + "\r\n";
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const HTTPParseResult parsed = HTTPRequestParser().parse(raw);
    if (!std::holds_alternative<HTTPRequest>(parsed))
        qFatal("test request does not parse: %s", raw.constData());
    return std::get<HTTPRequest>(parsed);
}

// A Codex workStarted event in the AgentEvent JSON format. The default session id is used by the
// matrix rows, and postsFromAnotherHostBelongToIt passes "e1" instead.
QByteArray agentEventBody(const QString& sessionID = QStringLiteral("s-event")) {
    AgentEvent event = AgentEvent::make(AgentKind::codex, sessionID, AgentEventKind::workStarted);
    return dump(event.toJson());
}

// A minimal Claude hook payload. tool_name is added only when one is given, so a nullptr sends no
// tool field at all. The cwd "/work" is what sessionMovingOnWithdrawsItsRequests looks for to
// prove the event was applied.
QByteArray claudeHook(const char* name, const QString& sessionID, const char* toolName = nullptr) {
    json payload = {{"session_id", sessionID.toStdString()}, {"hook_event_name", name}, {"cwd", "/work"}};
    if (toolName)
        payload["tool_name"] = toolName;
    return dump(payload);
}

// The responses a router gave, in order.
struct Replies {
    // Filled in arrival order. A request that waits adds nothing until it is resolved, cancelled
    // or timed out.
    QList<HTTPResponse> received;
    // The callback captures this, so the Replies object must still exist whenever the router
    // answers, including a late answer from a timeout or a cancel.
    HTTPRequestHandler::Reply callback() {
        return [this](const HTTPResponse& response) { received.append(response); };
    }
};

// What the bridge hands the router after its token check: the request, from this machine.
std::optional<QString> handle(HookRouter& router, const HTTPRequest& request,
                              HTTPRequestHandler::Reply reply) {
    // Always from this machine, so the pid policy and local session keys apply. Tests that need
    // another host call router.handle directly with Origin::remoteHost.
    return router.handle(request, Origin::thisMachine(), std::move(reply));
}

} // namespace

class TestHookRouter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void responseMatrix_data();
    void responseMatrix();
    void agentEventFormatWinsOverClaudeHook();
    void permissionRequestAppliesOneEventPerQuestionThenWaits();
    void answeredPermissionRequestRepliesWithDecision();
    void unansweredPermissionRequestTimesOutWithFallback();
    void answeringImmediatelyRecordsNothing();
    void sessionMovingOnWithdrawsItsRequests_data();
    void sessionMovingOnWithdrawsItsRequests();
    void agentPidHeaderGivesClaudeSessionsTheirPid_data();
    void agentPidHeaderGivesClaudeSessionsTheirPid();
    void postsFromAnotherHostBelongToIt();
    void terminalHeaderIsCheckedAndKeptWithTheSession_data();
    void terminalHeaderIsCheckedAndKeptWithTheSession();
};

// Each row describes one request and the complete outcome expected from it: status, exact body
// bytes, number of sessions afterwards, and whether the reply is held back.
void TestHookRouter::responseMatrix_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("responseBody");
    QTest::addColumn<int>("sessionsAfter");
    QTest::addColumn<bool>("waits"); // answered only once the request is withdrawn

    // Error bodies are compared byte for byte, so these must match the router's output exactly.
    const QByteArray invalidEvent = R"({"error":"invalid event"})";
    const QByteArray invalidPermission = R"({"error":"invalid permission request"})";
    const QByteArray event = agentEventBody();
    // A permission request for any tool other than AskUserQuestion is answered at once with the
    // fallback, and no session is created.
    const QByteArray otherTool = dump({{"session_id", "s"}, {"tool_name", "Bash"}, {"tool_input", {}}});
    // One question that has a header but no question text, which the router refuses as invalid.
    const QByteArray noPrompt = dump({{"session_id", "s"},
                                      {"tool_name", "AskUserQuestion"},
                                      {"tool_input", {{"questions", {{{"header", "x"}}}}}}});
    // The Codex notify format uses hyphenated keys. Here the session is thread t1.
    const QByteArray codexNotify = R"({"type":"agent-turn-complete","thread-id":"t1","cwd":"/w"})";

    // A known path with the wrong method gives 405, while an unknown path gives 404. Both answer
    // "{}" and create no session.
    QTest::newRow("POST health with token") << QByteArray("POST") << QByteArray("/healthz") << bearer
                                            << QByteArray() << 404 << QByteArray("{}") << 0 << false;
    QTest::newRow("GET events with token") << QByteArray("GET") << QByteArray("/v1/events") << bearer
                                           << QByteArray() << 405 << QByteArray("{}") << 0 << false;
    // The shared events route accepts all three formats: AgentEvent, Codex notify and a Claude
    // hook that the mapper knows. Each creates one session.
    QTest::newRow("event accepted") << QByteArray("POST") << QByteArray("/v1/events") << bearer << event
                                    << 202 << QByteArray("{}") << 1 << false;
    QTest::newRow("Codex notify payload") << QByteArray("POST") << QByteArray("/v1/events") << bearer
                                          << codexNotify << 202 << QByteArray("{}") << 1 << false;
    QTest::newRow("Claude hook payload")
        << QByteArray("POST") << QByteArray("/v1/events") << bearer
        << claudeHook("SessionStart", QStringLiteral("c1")) << 202 << QByteArray("{}") << 1 << false;
    // An unknown Claude hook name on the shared route is refused as an invalid event, with no
    // session.
    QTest::newRow("Claude hook the mapper does not know")
        << QByteArray("POST") << QByteArray("/v1/events") << bearer
        << claudeHook("Notification", QStringLiteral("c1")) << 400 << invalidEvent << 0 << false;
    // Each hook role's route takes its own payload only.
    const QByteArray claudeRoute = bridge_wire::claudeEventRoute;
    const QByteArray codexRoute = bridge_wire::codexNotifyRoute;
    const QByteArray claudeStart = claudeHook("SessionStart", QStringLiteral("c1"));
    QTest::newRow("Claude hook on the Claude route") << QByteArray("POST") << claudeRoute << bearer
                                                     << claudeStart << 202 << QByteArray("{}") << 1 << false;
    QTest::newRow("Codex notify on the Claude route")
        << QByteArray("POST") << claudeRoute << bearer << codexNotify << 400 << invalidEvent << 0 << false;
    QTest::newRow("event format on the Claude route")
        << QByteArray("POST") << claudeRoute << bearer << event << 400 << invalidEvent << 0 << false;
    QTest::newRow("Claude hook the mapper does not know on the Claude route")
        << QByteArray("POST") << claudeRoute << bearer << claudeHook("Notification", QStringLiteral("c1"))
        << 400 << invalidEvent << 0 << false;
    QTest::newRow("not JSON on the Claude route") << QByteArray("POST") << claudeRoute << bearer
                                                  << QByteArray("hello") << 400 << invalidEvent << 0 << false;
    QTest::newRow("Codex notify on the Codex route")
        << QByteArray("POST") << codexRoute << bearer << codexNotify << 202 << QByteArray("{}") << 1 << false;
    QTest::newRow("Claude hook on the Codex route")
        << QByteArray("POST") << codexRoute << bearer << claudeStart << 400 << invalidEvent << 0 << false;
    QTest::newRow("event format on the Codex route")
        << QByteArray("POST") << codexRoute << bearer << event << 400 << invalidEvent << 0 << false;
    QTest::newRow("GET on the Codex route")
        << QByteArray("GET") << codexRoute << bearer << QByteArray() << 405 << QByteArray("{}") << 0 << false;
    QTest::newRow("event not JSON") << QByteArray("POST") << QByteArray("/v1/events") << bearer
                                    << QByteArray("hello") << 400 << invalidEvent << 0 << false;
    // Paths are matched exactly: a trailing slash or a query string turns the events route into a
    // 404.
    QTest::newRow("events path with trailing slash")
        << QByteArray("POST") << QByteArray("/v1/events/") << bearer << event << 404 << QByteArray("{}") << 0
        << false;
    QTest::newRow("events path with query") << QByteArray("POST") << QByteArray("/v1/events?x=1") << bearer
                                            << event << 404 << QByteArray("{}") << 0 << false;
    QTest::newRow("permission for another tool")
        << QByteArray("POST") << QByteArray("/v1/claude/permission-request") << bearer << otherTool << 200
        << ClaudePermissionRequest::fallbackBytes() << 0 << false;
    // Broken JSON on the permission route gets the permission error body, not the event one.
    QTest::newRow("permission not JSON")
        << QByteArray("POST") << QByteArray("/v1/claude/permission-request") << bearer << QByteArray("{")
        << 400 << invalidPermission << 0 << false;
    // Nested too deep to copy or print on the services thread's stack: refused before it is decoded.
    const QByteArray deep = QByteArray(60000, '[') + QByteArray(60000, ']');
    QTest::newRow("permission tool input nested 60,000 deep")
        << QByteArray("POST") << QByteArray("/v1/claude/permission-request") << bearer
        << QByteArray(R"({"session_id":"s","tool_name":"AskUserQuestion","tool_input":{"questions":[],"x":)" +
                      deep + "}}")
        << 400 << invalidPermission << 0 << false;
    QTest::newRow("event nested 60,000 deep")
        << QByteArray("POST") << QByteArray("/v1/events") << bearer
        << QByteArray(R"({"hook_event_name":"SessionStart","session_id":"c1","x":)" + deep + "}") << 400
        << invalidEvent << 0 << false;
    // Proves that a question needs its text, not only a header, before a request can wait.
    QTest::newRow("permission question without text")
        << QByteArray("POST") << QByteArray("/v1/claude/permission-request") << bearer << noPrompt << 400
        << invalidPermission << 0 << false;
    // The only row that waits. A valid one-question request makes one session and is answered only
    // when responseMatrix cancels it, which yields the fallback bytes.
    QTest::newRow("permission valid, withdrawn")
        << QByteArray("POST") << QByteArray("/v1/claude/permission-request") << bearer
        << claudePermissionBody(QStringLiteral("p"), 1) << 200 << ClaudePermissionRequest::fallbackBytes()
        << 1 << true;
}

void TestHookRouter::responseMatrix() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, responseBody);
    QFETCH(int, sessionsAfter);
    QFETCH(bool, waits);

    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    HookRouter router(&store, &registry);
    Replies replies;
    const std::optional<QString> waitingFor =
        handle(router, request(method, path, authorization, body), replies.callback());

    // The session count is checked before any cancel, so in the waiting row it counts the session
    // that the pending request created.
    QCOMPARE(store.snapshot().size(), sessionsAfter);
    if (waits) {
        // Nothing must have been sent yet: the request is held in the registry under the id that
        // handle returned.
        QVERIFY(replies.received.isEmpty());
        QVERIFY(waitingFor);
        QCOMPARE(registry.pendingRequests().size(), 1);
        QCOMPARE(registry.pendingRequests().first().requestID, *waitingFor);
        // Cancelling makes the registry answer through the stored callback. The common checks
        // below then see that single reply.
        registry.cancel(*waitingFor);
    } else {
        // Requests that do not wait must have been answered inside handle and must leave nothing
        // pending.
        QVERIFY(!waitingFor);
        QVERIFY(registry.pendingRequests().isEmpty());
    }
    QCOMPARE(replies.received.size(), 1);
    QCOMPARE(replies.received.first().status, status);
    QCOMPARE(replies.received.first().body, responseBody);
}

// This body is valid in both formats. The AgentEvent reading must win, so the only session is
// Codex "x1" working, and no Claude session appears.
void TestHookRouter::agentEventFormatWinsOverClaudeHook() {
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    HookRouter router(&store, &registry);
    json body =
        AgentEvent::make(AgentKind::codex, QStringLiteral("x1"), AgentEventKind::workStarted).toJson();
    body["session_id"] = "claude-session";
    body["hook_event_name"] = "Stop";
    Replies replies;
    handle(router, request("POST", "/v1/events", bearer, dump(body)), replies.callback());
    QCOMPARE(replies.received.value(0).status, 202);
    const AgentSessionStore::Snapshot sessions = store.snapshot();
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(sessions.first().id, sessionKey(AgentKind::codex, QStringLiteral("x1")));
    QCOMPARE(sessions.first().state, AgentSessionState::working);
}

// Two questions under request id "r". Each question gets the id "r:<index>", and the session must
// show the same questions that the registry holds.
void TestHookRouter::permissionRequestAppliesOneEventPerQuestionThenWaits() {
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    HookRouter router(&store, &registry);
    Replies replies;
    // handle returns the request id that it is waiting on, and nothing has been replied yet.
    const auto waitingFor = handle(router,
                                   request("POST", "/v1/claude/permission-request", bearer,
                                           claudePermissionBody(QStringLiteral("s2"), 2, "r")),
                                   replies.callback());
    QCOMPARE(waitingFor, std::optional<QString>(QStringLiteral("r")));
    QVERIFY(replies.received.isEmpty());

    const AgentSessionStore::Snapshot sessions = store.snapshot();
    QCOMPARE(sessions.size(), 1);
    const AgentSession& session = sessions.first();
    QCOMPARE(session.id, sessionKey(AgentKind::claudeCode, QStringLiteral("s2")));
    QCOMPARE(session.state, AgentSessionState::needsInput);
    QCOMPARE(session.title, QString()); // none of its own yet, and the request does not rename it
    QCOMPARE(session.questions.size(), 2);
    QCOMPARE(session.questions.at(0).id, QStringLiteral("r:0"));
    QCOMPARE(session.questions.at(1).id, QStringLiteral("r:1"));
    QCOMPARE(session.questions.at(1).prompt, QStringLiteral("Question 1?"));
    QCOMPARE(registry.pendingRequests().size(), 1);
    QCOMPARE(registry.pendingRequests().first().questions, session.questions);
}

void TestHookRouter::answeredPermissionRequestRepliesWithDecision() {
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    HookRouter router(&store, &registry);
    Replies replies;
    handle(router,
           request("POST", "/v1/claude/permission-request", bearer,
                   claudePermissionBody(QStringLiteral("s3"), 2, "q")),
           replies.callback());
    QVERIFY(replies.received.isEmpty());

    // Answers are keyed by question id. The decision below maps each question's text to its chosen
    // answer inside updatedInput.
    QVERIFY(registry.resolve(QStringLiteral("q"), {{QStringLiteral("q:0"), {QStringLiteral("No")}},
                                                   {QStringLiteral("q:1"), {QStringLiteral("Yes")}}}));
    QCOMPARE(replies.received.size(), 1);
    QCOMPARE(replies.received.first().status, 200);
    const json decision = json::parse(replies.received.first().body.toStdString());
    json expectedInput = askUserQuestionInput(2);
    expectedInput["answers"] = {{"Question 0?", "No"}, {"Question 1?", "Yes"}};
    const json expected = {{"hookSpecificOutput",
                            {{"hookEventName", "PermissionRequest"},
                             {"decision", {{"behavior", "allow"}, {"updatedInput", expectedInput}}}}}};
    // Both sides are dumped and the dumps compared. nlohmann::json keeps object keys sorted, so
    // the order in which keys were inserted does not matter.
    QCOMPARE(QByteArray::fromStdString(decision.dump()), QByteArray::fromStdString(expected.dump()));
}

void TestHookRouter::unansweredPermissionRequestTimesOutWithFallback() {
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    // A 50 ms timeout in place of the default. qWaitFor keeps the event loop turning for up to
    // five seconds until the timer's reply arrives.
    HookRouter router(&store, &registry, std::chrono::milliseconds(50));
    Replies replies;
    handle(router,
           request("POST", "/v1/claude/permission-request", bearer,
                   claudePermissionBody(QStringLiteral("s4"), 1)),
           replies.callback());
    QVERIFY(replies.received.isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return !replies.received.isEmpty(); }, 5000));
    QCOMPARE(replies.received.size(), 1);
    // A timed-out request is answered 200 with "{}" and removed from the registry.
    QCOMPARE(replies.received.first(), (HTTPResponse{200, QByteArrayLiteral("{}")}));
    QVERIFY(registry.pendingRequests().isEmpty());
}

void TestHookRouter::answeringImmediatelyRecordsNothing() {
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    HookRouter router(&store, &registry);
    // In this mode every valid permission request is answered within handle, and no session or
    // pending request is recorded.
    router.setAnswerPermissionRequestsImmediately(true);
    Replies replies;
    const auto waitingFor = handle(router,
                                   request("POST", "/v1/claude/permission-request", bearer,
                                           claudePermissionBody(QStringLiteral("s5"), 1)),
                                   replies.callback());
    QVERIFY(!waitingFor);
    QCOMPARE(replies.received.size(), 1);
    QCOMPARE(replies.received.first(), (HTTPResponse{200, QByteArrayLiteral("{}")}));
    QVERIFY(registry.pendingRequests().isEmpty());
    QVERIFY(store.snapshot().isEmpty());

    // Invalid requests are still told so.
    handle(router, request("POST", "/v1/claude/permission-request", bearer, "["), replies.callback());
    // value(1) is the second reply, the one for the "[" body.
    QCOMPARE(replies.received.value(1).status, 400);
}

void TestHookRouter::sessionMovingOnWithdrawsItsRequests_data() {
    QTest::addColumn<QByteArray>("hook");
    QTest::addColumn<QByteArray>("toolName");
    QTest::addColumn<bool>("withdraws");
    QTest::addColumn<int>(
        "stateAfter"); // -1: the session is gone; checked only when the request is withdrawn
    QTest::addColumn<QByteArray>("route");

    // Each case is a hook on the "moving" session: whether it withdraws the pending request, and
    // the state expected afterwards.
    struct Case {
        const char* name;
        const char* hook;
        const char* toolName;
        bool withdraws;
        int stateAfter;
    };
    // Withdrawal happens only when the session moves past the question. The AskUserQuestion tool
    // finishing or failing, a stop, a new prompt or the session ending all withdraw. Another tool
    // finishing or the question tool only starting does not.
    const Case cases[] = {
        {"PostToolUse of AskUserQuestion", "PostToolUse", "AskUserQuestion", true,
         int(AgentSessionState::working)},
        {"PostToolUseFailure of AskUserQuestion", "PostToolUseFailure", "AskUserQuestion", true,
         int(AgentSessionState::working)},
        {"Stop", "Stop", "", true, int(AgentSessionState::idle)},
        {"UserPromptSubmit", "UserPromptSubmit", "", true, int(AgentSessionState::working)},
        {"SessionEnd", "SessionEnd", "", true, -1},
        {"PostToolUse of another tool", "PostToolUse", "Bash", false, int(AgentSessionState::working)},
        {"PreToolUse of AskUserQuestion", "PreToolUse", "AskUserQuestion", false,
         int(AgentSessionState::working)},
    };
    // Every case runs on both the Claude event route and the shared events route: seven cases
    // times two routes, fourteen rows.
    for (const char* route : {bridge_wire::claudeEventRoute, bridge_wire::eventsRoute}) {
        for (const Case& c : cases)
            QTest::addRow("%s on %s", c.name, route) << QByteArray(c.hook) << QByteArray(c.toolName)
                                                     << c.withdraws << c.stateAfter << QByteArray(route);
    }
}

void TestHookRouter::sessionMovingOnWithdrawsItsRequests() {
    QFETCH(QByteArray, hook);
    QFETCH(QByteArray, toolName);
    QFETCH(bool, withdraws);
    QFETCH(int, stateAfter);
    QFETCH(QByteArray, route);

    // Store and router share a clock well ahead of the wall clock. Taking the question off moves the
    // session's time to that clock's now; the event must still land, so it has to carry the router's clock,
    // not the wall clock.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(30);
    // A fixed instant 30 s in the future, shared by store and router so that both read the same
    // now.
    const Clock clock = [later] { return later; };
    AgentSessionStore store(clock);
    ClaudePendingRequestRegistry registry{&store};
    HookRouter router(&store, &registry, HookRouter::defaultPermissionTimeout, clock);

    Replies waiting, other;
    // Two sessions, each waiting: "moving" with two questions under request "m", and "elsewhere"
    // with one under "e".
    handle(router,
           request("POST", "/v1/claude/permission-request", bearer,
                   claudePermissionBody(QStringLiteral("moving"), 2, "m")),
           waiting.callback());
    handle(router,
           request("POST", "/v1/claude/permission-request", bearer,
                   claudePermissionBody(QStringLiteral("elsewhere"), 1, "e")),
           other.callback());
    QCOMPARE(registry.pendingRequests().size(), 2);

    Replies event;
    // Only "moving" gets the hook. An empty tool name sends no tool_name field.
    handle(router,
           request("POST", route, bearer,
                   claudeHook(hook.constData(), QStringLiteral("moving"),
                              toolName.isEmpty() ? nullptr : toolName.constData())),
           event.callback());
    QCOMPARE(event.received.value(0).status, 202);
    // In every row the other session's request stays unanswered, so withdrawal is limited to the
    // session that moved on.
    QVERIFY(other.received.isEmpty());

    const auto sessionOf = [&](const QString& id) -> std::optional<AgentSession> {
        for (const AgentSession& session : store.snapshot()) {
            if (session.id == sessionKey(AgentKind::claudeCode, id))
                return session;
        }
        return std::nullopt;
    };
    const std::optional<AgentSession> moving = sessionOf(QStringLiteral("moving"));
    if (withdraws) {
        QCOMPARE(waiting.received.size(), 1);
        // A withdrawn request is answered 200 with "{}", leaving only "e" pending.
        QCOMPARE(waiting.received.first(), (HTTPResponse{200, QByteArrayLiteral("{}")}));
        QCOMPARE(registry.pendingRequests().size(), 1);
        QCOMPARE(registry.pendingRequests().first().requestID, QStringLiteral("e"));
        if (stateAfter < 0) {
            QVERIFY(!moving);
        } else {
            QVERIFY(moving);
            QVERIFY(moving->questions.isEmpty());
            QCOMPARE(int(moving->state), stateAfter);
            QCOMPARE(moving->cwd, QStringLiteral("/work")); // the hook event itself was applied
        }
    } else {
        // When nothing is withdrawn, both requests stay pending and "moving" keeps both of its
        // questions.
        QVERIFY(waiting.received.isEmpty());
        QCOMPARE(registry.pendingRequests().size(), 2);
        QVERIFY(moving);
        QCOMPARE(moving->questions.size(), 2);
    }
    const std::optional<AgentSession> elsewhere = sessionOf(QStringLiteral("elsewhere"));
    // The bystander session keeps its single question in every row.
    QVERIFY(elsewhere);
    QCOMPARE(elsewhere->questions.size(), 1);
}

// The pid header against a world where 4242 is an agent of ours, 5000 another user's process and 4000
// Quorrel itself; for a hook event, whose session must carry the pid, and for a permission request. The
// observer hears of the session, the pid and the transcript either way.
void TestHookRouter::agentPidHeaderGivesClaudeSessionsTheirPid_data() {
    // The rows expect only 4242 to be kept. The lookup gives 4000 and 1 the same identity as 4242,
    // yet both rows expect no pid, so those two are refused for being the value passed as the
    // first argument and for being 1.
    QTest::addColumn<QByteArray>("header"); // empty: none sent
    QTest::addColumn<bool>("permission");
    QTest::addColumn<int>("pid"); // 0: no pid
    QTest::addColumn<QByteArray>("route");
    for (const char* route :
         {bridge_wire::claudeEventRoute, bridge_wire::eventsRoute, bridge_wire::claudePermissionRoute}) {
        // Rows on the permission route send a permission request body. The other routes send a
        // UserPromptSubmit hook.
        const bool permission = QByteArray(route) == bridge_wire::claudePermissionRoute;
        auto row = [&](const char* name, const QByteArray& header, int pid) {
            QTest::addRow("%s: %s", route, name) << header << permission << pid << QByteArray(route);
        };
        row("an agent of ours", "4242", 4242);
        row("none sent", "", 0);
        row("another user's process", "5000", 0);
        row("quorrel itself", "4000", 0);
        row("init", "1", 0);
        row("zero", "0", 0);
        row("negative", "-4242", 0);
        row("not a number", "forty-two", 0);
        // 99999999999 is beyond qint32's maximum of 2147483647, so it must be refused rather than
        // wrap around to some other pid.
        row("too large", "99999999999", 0);
    }
}

void TestHookRouter::agentPidHeaderGivesClaudeSessionsTheirPid() {
    QFETCH(QByteArray, header);
    QFETCH(bool, permission);
    QFETCH(int, pid);
    QFETCH(QByteArray, route);
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry(&store);
    HookRouter router(&store, &registry);
    // The lookup returns {1000, 1} for 4242, 4000 and 1, {0, 1} for 5000, and nothing for any
    // other candidate.
    router.setAgentPidPolicy(
        AgentPidPolicy(4000, 1000, [](qint32 candidate) -> std::optional<ProcessIdentity> {
            if (candidate == 4242 || candidate == 4000 || candidate == 1)
                return ProcessIdentity{1000, 1};
            if (candidate == 5000)
                return ProcessIdentity{0, 1};
            return std::nullopt;
        }));
    QList<ClaudeHookSighting> sightings;
    router.setClaudeHookObserver([&](const ClaudeHookSighting& sighting) { sightings.append(sighting); });

    json payload = permission ? json::parse(claudePermissionBody(QStringLiteral("s"), 1, "r").toStdString())
                              : json{{"session_id", "s"}, {"hook_event_name", "UserPromptSubmit"}};
    // Added to both kinds of body, so the observer's transcript path can be checked on every
    // route.
    payload["transcript_path"] = "/home/ada/.claude/projects/p/s.jsonl";
    const QByteArray body = dump(payload);
    // Built by hand here because request() cannot add headers other than Authorization.
    QByteArray raw = "POST " + route + " HTTP/1.1\r\nAuthorization: " + bearer + "\r\n";
    // As the sender and the scripts send it, and in another letter case.
    const QByteArray headerName = route == bridge_wire::eventsRoute ? QByteArray("X-Quorrel-Agent-Pid")
                                                                    : QByteArray(bridge_wire::agentPidHeader);
    if (!header.isEmpty())
        raw += headerName + ": " + header + "\r\n";
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const HTTPParseResult parsed = HTTPRequestParser().parse(raw);
    QVERIFY(std::holds_alternative<HTTPRequest>(parsed));
    Replies replies;
    handle(router, std::get<HTTPRequest>(parsed), replies.callback());

    const AgentSessionStore::Snapshot sessions = store.snapshot();
    QCOMPARE(sessions.size(), 1);
    // value_or(0) makes "no pid" compare equal to the rows' 0.
    QCOMPARE(sessions.first().pid.value_or(0), pid);
    QCOMPARE(sessions.first().state, permission ? AgentSessionState::needsInput : AgentSessionState::working);
    QCOMPARE(sightings.size(), 1);
    QCOMPARE(sightings.first().sessionID, QStringLiteral("s"));
    QCOMPARE(sightings.first().pid.value_or(0), pid);
    QCOMPARE(sightings.first().transcriptPath, QStringLiteral("/home/ada/.claude/projects/p/s.jsonl"));
    if (permission) // the tool input goes back to Claude Code as it came, pid or not
        QVERIFY(registry.pendingRequests().first().toolInput == payload["tool_input"]);
}

// Two sessions with the same id, one on this machine and one on the host "dev": each post lands on the
// session of the place it came from, a hook on one withdraws nothing of the other, and the remote's pid
// header (a process of another machine) is neither kept nor reported.
void TestHookRouter::postsFromAnotherHostBelongToIt() {
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry(&store);
    HookRouter router(&store, &registry);
    router.setAgentPidPolicy(
        AgentPidPolicy(4000, 1000, [](qint32 candidate) -> std::optional<ProcessIdentity> {
            if (candidate == 4242)
                return ProcessIdentity{1000, 1};
            return std::nullopt;
        }));
    QList<ClaudeHookSighting> sightings;
    router.setClaudeHookObserver([&](const ClaudeHookSighting& sighting) { sightings.append(sighting); });
    const Origin dev = Origin::remoteHost(QStringLiteral("dev"));

    // Takes the request by value and returns a copy with the pid header 4242 added, which is the
    // one pid that the policy below accepts.
    const auto withPid = [](HTTPRequest posted) {
        std::vector<std::pair<std::string, std::string>> fields = posted.headers.fields();
        fields.emplace_back(bridge_wire::agentPidHeader, "4242");
        std::sort(fields.begin(), fields.end());
        posted.headers = HTTPHeaders(std::move(fields));
        return posted;
    };
    Replies local, remote;
    router.handle(withPid(request("POST", bridge_wire::claudePermissionRoute, bearer,
                                  claudePermissionBody(QStringLiteral("s"), 1, "here"))),
                  Origin::thisMachine(), local.callback());
    router.handle(withPid(request("POST", bridge_wire::claudePermissionRoute, bearer,
                                  claudePermissionBody(QStringLiteral("s"), 1, "there"))),
                  dev, remote.callback());
    // Only the local request is reported to the observer, and with its pid. The request from "dev"
    // produces no sighting.
    QCOMPARE(sightings.size(), 1);
    QVERIFY(sightings.first().pid == 4242);

    const auto sessionOf = [&](const Origin& origin) -> std::optional<AgentSession> {
        for (const AgentSession& session : store.snapshot()) {
            if (session.id == sessionKey(AgentKind::claudeCode, QStringLiteral("s"), origin))
                return session;
        }
        return std::nullopt;
    };
    QCOMPARE(store.snapshot().size(), 2);
    QVERIFY(sessionOf(dev));
    QCOMPARE(sessionOf(dev)->origin, dev);
    // The remote session carries no pid even though its header held 4242, the same value that was
    // kept for the local one.
    QVERIFY(!sessionOf(dev)->pid);
    QCOMPARE(sessionOf(Origin::thisMachine())->pid, std::optional<qint32>(4242));
    // Both sessions wait, under request ids "here" and "there".
    QCOMPARE(registry.pendingRequests().size(), 2);

    // The remote session moves on: only its own request goes.
    Replies event;
    // A Stop from "dev" must withdraw only "there". The local "here" request and its question
    // stay.
    router.handle(
        request("POST", bridge_wire::claudeEventRoute, bearer, claudeHook("Stop", QStringLiteral("s"))), dev,
        event.callback());
    QCOMPARE(event.received.value(0).status, 202);
    QCOMPARE(remote.received.size(), 1);
    QVERIFY(local.received.isEmpty());
    QCOMPARE(registry.pendingRequests().size(), 1);
    QCOMPARE(registry.pendingRequests().first().requestID, QStringLiteral("here"));
    QCOMPARE(sessionOf(Origin::thisMachine())->questions.size(), 1);
    QVERIFY(sessionOf(dev)->questions.isEmpty());

    // A Codex notify and an event in the AgentEvent format are the host's too, whatever they carry.
    router.handle(request("POST", bridge_wire::codexNotifyRoute, bearer,
                          R"({"type":"agent-turn-complete","thread-id":"t1","cwd":"/w"})"),
                  dev, event.callback());
    router.handle(request("POST", bridge_wire::eventsRoute, bearer, agentEventBody(QStringLiteral("e1"))),
                  dev, event.callback());
    QCOMPARE(event.received.size(), 3);
    const AgentSessionStore::Snapshot sessions = store.snapshot();
    for (const QString& id : {QStringLiteral("t1"), QStringLiteral("e1")}) {
        const QString key = sessionKey(AgentKind::codex, id, dev);
        QVERIFY2(std::any_of(
                     sessions.cbegin(), sessions.cend(),
                     [&](const AgentSession& session) { return session.id == key && session.origin == dev; }),
                 qPrintable(key));
    }
}

// The terminal header as any client may send it: every item is checked again here, the well-formed ones of
// known names reach the session (of this machine or another host alike), anything else is dropped.
void TestHookRouter::terminalHeaderIsCheckedAndKeptWithTheSession_data() {
    using Handles = QMap<QString, QString>;
    QTest::addColumn<QByteArray>("route");
    // An empty host means Origin::thisMachine(), and any other value means that remote host.
    QTest::addColumn<QString>("host"); // empty: this machine
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<Handles>("kept");
    const QByteArray claude = bridge_wire::claudeEventRoute;
    const QByteArray codex = bridge_wire::codexNotifyRoute;
    QTest::newRow("claude: tmux") << claude << QString()
                                  << QByteArray("TMUX=/tmp/tmux-1000/default,42,0 TMUX_PANE=%3")
                                  << Handles{{QStringLiteral("TMUX"),
                                              QStringLiteral("/tmp/tmux-1000/default,42,0")},
                                             {QStringLiteral("TMUX_PANE"), QStringLiteral("%3")}};
    QTest::newRow("codex notify: kitty")
        << codex << QString() << QByteArray("KITTY_WINDOW_ID=7 KITTY_LISTEN_ON=unix:/tmp/kitty-9")
        << Handles{{QStringLiteral("KITTY_WINDOW_ID"), QStringLiteral("7")},
                   {QStringLiteral("KITTY_LISTEN_ON"), QStringLiteral("unix:/tmp/kitty-9")}};
    QTest::newRow("another host's, kept")
        << claude << QStringLiteral("dev") << QByteArray("TMUX_PANE=%12 WINDOWID=5")
        << Handles{{QStringLiteral("TMUX_PANE"), QStringLiteral("%12")},
                   {QStringLiteral("WINDOWID"), QStringLiteral("5")}};
    // Of these five items, the row expects only WEZTERM_PANE and KONSOLE_DBUS_SESSION to survive.
    // TMUX_PANE without its leading %, WINDOWID written in hex and a TERM_PROGRAM holding $(id)
    // are all dropped.
    QTest::newRow("malformed items dropped, others kept")
        << claude << QString()
        << QByteArray(
               "TMUX_PANE=3 WEZTERM_PANE=4 WINDOWID=0x1 TERM_PROGRAM=$(id) KONSOLE_DBUS_SESSION=/Sessions/2")
        << Handles{{QStringLiteral("WEZTERM_PANE"), QStringLiteral("4")},
                   {QStringLiteral("KONSOLE_DBUS_SESSION"), QStringLiteral("/Sessions/2")}};
    QTest::newRow("unknown names dropped")
        << claude << QString() << QByteArray("PATH=/bin LD_PRELOAD=/x.so WEZTERM_PANE=1")
        << Handles{{QStringLiteral("WEZTERM_PANE"), QStringLiteral("1")}};
    // When a name repeats, the first value is kept and later ones are ignored.
    QTest::newRow("a name twice: the first") << claude << QString() << QByteArray("TMUX_PANE=%1 TMUX_PANE=%2")
                                             << Handles{{QStringLiteral("TMUX_PANE"), QStringLiteral("%1")}};
    // Leading, trailing and doubled spaces are skipped. An item with no '=', an empty value or an
    // empty name is dropped.
    QTest::newRow("separators doubled, items without a value")
        << claude << QString() << QByteArray("  TMUX_PANE  WINDOWID= =5 WEZTERM_PANE=2  ")
        << Handles{{QStringLiteral("WEZTERM_PANE"), QStringLiteral("2")}};
    // A path containing ".." is refused as a whole, and nothing is kept.
    QTest::newRow("a path leaving its folder")
        << claude << QString() << QByteArray("WEZTERM_UNIX_SOCKET=/run/user/1000/../../etc/x") << Handles{};
    // The value is a slash plus 256 letters, 257 characters, and it is dropped entirely rather
    // than cut short.
    QTest::newRow("too long") << claude << QString()
                              << QByteArray("WEZTERM_UNIX_SOCKET=/" + QByteArray(256, 'a')) << Handles{};
}

void TestHookRouter::terminalHeaderIsCheckedAndKeptWithTheSession() {
    using Handles = QMap<QString, QString>;
    QFETCH(QByteArray, route);
    QFETCH(QString, host);
    QFETCH(QByteArray, header);
    QFETCH(Handles, kept);
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry(&store);
    HookRouter router(&store, &registry);
    const QByteArray body = route == bridge_wire::codexNotifyRoute
                                ? QByteArray(R"({"type":"agent-turn-complete","thread-id":"t1","cwd":"/w"})")
                                : dump({{"session_id", "s"}, {"hook_event_name", "UserPromptSubmit"}});
    // The header name is written out literally, as a client would send it.
    const QByteArray raw = "POST " + route + " HTTP/1.1\r\nAuthorization: " + bearer +
                           "\r\nX-Quorrel-Terminal: " + header +
                           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const HTTPParseResult parsed = HTTPRequestParser().parse(raw);
    QVERIFY(std::holds_alternative<HTTPRequest>(parsed));
    Replies replies;
    router.handle(std::get<HTTPRequest>(parsed),
                  host.isEmpty() ? Origin::thisMachine() : Origin::remoteHost(host), replies.callback());

    const AgentSessionStore::Snapshot sessions = store.snapshot();
    QCOMPARE(sessions.size(), 1);
    Handles got;
    // Copied into a QMap, so the comparison does not depend on the order in which the terminal
    // values are stored.
    for (const auto& [name, value] : sessions.first().terminal.values())
        got.insert(name, value);
    QCOMPARE(got, kept);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestHookRouter)
#include "test_hook_router.moc"
