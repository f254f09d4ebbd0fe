// SPDX-License-Identifier: MIT
// Over 400 lines: one test program per class, as everywhere in tests/; most of it is the response table of
// the router, one row per route, token and body case, which reads best in one place.
#include "bridge/bridge_router.h"
#include "bridge/http_request_parser.h"
#include "claude/claude_pending_request_registry.h"
#include "claude/claude_permission_request.h"
#include "model/agent_session_store.h"
#include "support/claude_permission_body.h"

#include <QSignalSpy>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace quorrel;
using namespace quorrel::testing;
using json = nlohmann::json;

namespace {

// The token is the base64 of 32 ASCII bytes, which is 44 characters in mixed case; the mixed case
// is what lets the lower-cased row below be a different token.
const QString token = QString::fromLatin1(QByteArray("0123456789abcdefghijklmnopqrstuv").toBase64());
// This is the full Authorization value that a well-formed client sends; rows that test scheme
// spelling build their own header value from the token instead.
const QByteArray bearer = "Bearer " + token.toLatin1();

QByteArray dump(const json& value) {
    return QByteArray::fromStdString(value.dump());
}

// Builds raw HTTP/1.1 text and passes it through the real HTTPRequestParser, so the router gets
// headers and body exactly as the parser produces them; qFatal stops the run if a fixture does not
// parse, so a broken fixture cannot look like a routing result.
HTTPRequest request(const QByteArray& method, const QByteArray& path, const QByteArray& authorization,
                    const QByteArray& body) {
    QByteArray raw = method + ' ' + path + " HTTP/1.1\r\n";
    // With an empty authorization value no header line is sent at all, so the "without token" rows
    // test a missing header, not an empty one.
    if (!authorization.isEmpty())
        raw += "Authorization: " + authorization + "\r\n";
    // Content-Length is always written, even as 0, because the parser rejects a body that has no
    // length (see "body without length" in the parser tests).
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const HTTPParseResult parsed = HTTPRequestParser().parse(raw);
    if (!std::holds_alternative<HTTPRequest>(parsed))
        qFatal("test request does not parse: %s", raw.constData());
    return std::get<HTTPRequest>(parsed);
}

// Produces a body in the application's own AgentEvent JSON format, a Codex workStarted event,
// which the events route accepts as one new session.
QByteArray agentEventBody(const QString& sessionID = QStringLiteral("s-event")) {
    AgentEvent event = AgentEvent::make(AgentKind::codex, sessionID, AgentEventKind::workStarted);
    return dump(event.toJson());
}

// Builds a minimal Claude Code hook payload. The cwd "/work" lets
// sessionMovingOnWithdrawsItsRequests check that the hook itself was applied, and tool_name is
// added only when a name is given.
QByteArray claudeHook(const char* name, const QString& sessionID, const char* toolName = nullptr) {
    json payload = {{"session_id", sessionID.toStdString()}, {"hook_event_name", name}, {"cwd", "/work"}};
    if (toolName)
        payload["tool_name"] = toolName;
    return dump(payload);
}

// The responses a router gave, in order.
struct Replies {
    // Replies are appended in the order the router calls back; every test expects at most one
    // reply per handled request.
    QList<HTTPResponse> received;
    // The lambda captures this, so the Replies object must outlive any deferred reply, including
    // one sent later by a timeout, a resolve, a cancel or a withdrawal.
    BridgeRouter::Reply callback() {
        return [this](const HTTPResponse& response) { received.append(response); };
    }
};

} // namespace

// Each test builds its own store, registry and router, so no pending request or session carries
// over from one test to the next.
class TestBridgeRouter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void responseMatrix_data();
    void responseMatrix();
    void tokensAreComparedWholly_data();
    void tokensAreComparedWholly();
    void agentEventFormatWinsOverClaudeHook();
    void permissionRequestAppliesOneEventPerQuestionThenWaits();
    void answeredPermissionRequestRepliesWithDecision();
    void unansweredPermissionRequestTimesOutWithFallback();
    void answeringImmediatelyRecordsNothing();
    void sessionMovingOnWithdrawsItsRequests_data();
    void sessionMovingOnWithdrawsItsRequests();
    void agentPidHeaderGivesClaudeSessionsTheirPid_data();
    void agentPidHeaderGivesClaudeSessionsTheirPid();
};

// One row per route, token and body case: the expected status, the exact response body, how many
// sessions the store holds afterwards, and whether the router holds the reply back.
void TestBridgeRouter::responseMatrix_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("responseBody");
    QTest::addColumn<int>("sessionsAfter");
    QTest::addColumn<bool>("waits"); // answered only once the request is withdrawn

    // Response bodies are compared byte for byte, so key order and spacing in these literals are
    // part of what is tested.
    const QByteArray ok = R"({"ok":true})";
    const QByteArray unauthorized = R"({"error":"unauthorized"})";
    const QByteArray invalidEvent = R"({"error":"invalid event"})";
    const QByteArray invalidPermission = R"({"error":"invalid permission request"})";
    const QByteArray event = agentEventBody();
    // A permission request for a tool other than AskUserQuestion; the router answers it at once
    // with the fallback and records nothing.
    const QByteArray otherTool = dump({{"session_id", "s"}, {"tool_name", "Bash"}, {"tool_input", {}}});
    // The question has a header but no question text, so the permission request is rejected as
    // invalid.
    const QByteArray noPrompt = dump({{"session_id", "s"},
                                      {"tool_name", "AskUserQuestion"},
                                      {"tool_input", {{"questions", {{{"header", "x"}}}}}}});
    // A Codex notify payload is accepted on the same /v1/events route as the other two event
    // formats.
    const QByteArray codexNotify = R"({"type":"agent-turn-complete","thread-id":"t1","cwd":"/w"})";

    // GET /healthz answers 200 with or without a token, and even with a wrong one.
    QTest::newRow("health without token") << QByteArray("GET") << QByteArray("/healthz") << QByteArray()
                                          << QByteArray() << 200 << ok << 0 << false;
    QTest::newRow("health with a wrong token")
        << QByteArray("GET") << QByteArray("/healthz") << QByteArray("Bearer nope") << QByteArray() << 200
        << ok << 0 << false;
    // On any other method the token is checked first: without a token POST /healthz gives 401, and
    // with a valid token it gives 404, because POST /healthz is no route.
    QTest::newRow("POST health without token") << QByteArray("POST") << QByteArray("/healthz") << QByteArray()
                                               << QByteArray() << 401 << unauthorized << 0 << false;
    QTest::newRow("POST health with token") << QByteArray("POST") << QByteArray("/healthz") << bearer
                                            << QByteArray() << 404 << QByteArray("{}") << 0 << false;
    // Here too the token check runs before the method check, so a GET on /v1/events is 405 only
    // when a valid token is sent and 401 without one.
    QTest::newRow("GET events with token") << QByteArray("GET") << QByteArray("/v1/events") << bearer
                                           << QByteArray() << 405 << QByteArray("{}") << 0 << false;
    QTest::newRow("GET events without token") << QByteArray("GET") << QByteArray("/v1/events") << QByteArray()
                                              << QByteArray() << 401 << unauthorized << 0 << false;
    QTest::newRow("event accepted") << QByteArray("POST") << QByteArray("/v1/events") << bearer << event
                                    << 202 << QByteArray("{}") << 1 << false;
    // The scheme name is matched without regard to case and may be followed by several spaces.
    QTest::newRow("scheme in lower case")
        << QByteArray("POST") << QByteArray("/v1/events") << "bearer   " + token.toLatin1() << event << 202
        << QByteArray("{}") << 1 << false;
    QTest::newRow("scheme in upper case")
        << QByteArray("POST") << QByteArray("/v1/events") << "BEARER " + token.toLatin1() << event << 202
        << QByteArray("{}") << 1 << false;
    // The token itself is case-sensitive: its lower-cased form is refused.
    QTest::newRow("token in other letter case")
        << QByteArray("POST") << QByteArray("/v1/events") << "Bearer " + token.toLower().toLatin1() << event
        << 401 << unauthorized << 0 << false;
    // chopped(1) drops the last character of the token, so a prefix of the right token is refused.
    QTest::newRow("token prefix") << QByteArray("POST") << QByteArray("/v1/events") << bearer.chopped(1)
                                  << event << 401 << unauthorized << 0 << false;
    QTest::newRow("token with a byte more") << QByteArray("POST") << QByteArray("/v1/events") << bearer + "A"
                                            << event << 401 << unauthorized << 0 << false;
    QTest::newRow("Basic scheme") << QByteArray("POST") << QByteArray("/v1/events")
                                  << "Basic " + token.toLatin1() << event << 401 << unauthorized << 0
                                  << false;
    // A Codex notify payload creates one session, just as a native event does.
    QTest::newRow("Codex notify payload") << QByteArray("POST") << QByteArray("/v1/events") << bearer
                                          << codexNotify << 202 << QByteArray("{}") << 1 << false;
    QTest::newRow("Claude hook payload")
        << QByteArray("POST") << QByteArray("/v1/events") << bearer
        << claudeHook("SessionStart", QStringLiteral("c1")) << 202 << QByteArray("{}") << 1 << false;
    // A hook name the mapper does not know gives 400 "invalid event" and creates no session.
    QTest::newRow("Claude hook the mapper does not know")
        << QByteArray("POST") << QByteArray("/v1/events") << bearer
        << claudeHook("Notification", QStringLiteral("c1")) << 400 << invalidEvent << 0 << false;
    QTest::newRow("event not JSON") << QByteArray("POST") << QByteArray("/v1/events") << bearer
                                    << QByteArray("hello") << 400 << invalidEvent << 0 << false;
    // Paths are matched exactly; neither a trailing slash nor a query string is removed, so both
    // give 404.
    QTest::newRow("events path with trailing slash")
        << QByteArray("POST") << QByteArray("/v1/events/") << bearer << event << 404 << QByteArray("{}") << 0
        << false;
    QTest::newRow("events path with query") << QByteArray("POST") << QByteArray("/v1/events?x=1") << bearer
                                            << event << 404 << QByteArray("{}") << 0 << false;
    // The 200 with the fallback body comes straight back, and no request is left pending (waits is
    // false).
    QTest::newRow("permission for another tool")
        << QByteArray("POST") << QByteArray("/v1/claude/permission-request") << bearer << otherTool << 200
        << ClaudePermissionRequest::fallbackBytes() << 0 << false;
    QTest::newRow("permission not JSON")
        << QByteArray("POST") << QByteArray("/v1/claude/permission-request") << bearer << QByteArray("{")
        << 400 << invalidPermission << 0 << false;
    // Nested too deep to copy or print on the services thread's stack: refused before it is decoded.
    const QByteArray deep = QByteArray(60000, '[') + QByteArray(60000, ']');
    // Nesting 60,000 arrays deep inside tool_input must give a plain 400 "invalid permission
    // request" rather than exhausting the stack.
    QTest::newRow("permission tool input nested 60,000 deep")
        << QByteArray("POST") << QByteArray("/v1/claude/permission-request") << bearer
        << QByteArray(R"({"session_id":"s","tool_name":"AskUserQuestion","tool_input":{"questions":[],"x":)" +
                      deep + "}}")
        << 400 << invalidPermission << 0 << false;
    // The same depth in an event body is refused with 400 "invalid event", and no session is
    // created.
    QTest::newRow("event nested 60,000 deep")
        << QByteArray("POST") << QByteArray("/v1/events") << bearer
        << QByteArray(R"({"hook_event_name":"SessionStart","session_id":"c1","x":)" + deep + "}") << 400
        << invalidEvent << 0 << false;
    // This body is valid JSON but fails the permission request's own checks, so it gets the same
    // 400 as a syntax error.
    QTest::newRow("permission question without text")
        << QByteArray("POST") << QByteArray("/v1/claude/permission-request") << bearer << noPrompt << 400
        << invalidPermission << 0 << false;
    // The token is checked before the body: a valid permission body without a token still gives
    // 401 and creates no session.
    QTest::newRow("permission without token")
        << QByteArray("POST") << QByteArray("/v1/claude/permission-request") << QByteArray()
        << claudePermissionBody(QStringLiteral("p"), 1) << 401 << unauthorized << 0 << false;
    // This is the only row that waits: the router applies the question to one session and holds
    // the reply. The test then cancels the request, which sends the fallback.
    QTest::newRow("permission valid, withdrawn")
        << QByteArray("POST") << QByteArray("/v1/claude/permission-request") << bearer
        << claudePermissionBody(QStringLiteral("p"), 1) << 200 << ClaudePermissionRequest::fallbackBytes()
        << 1 << true;
}

// For each row, builds a fresh store, registry and router, handles one request, and checks the
// replies, the session count and the pending requests.
void TestBridgeRouter::responseMatrix() {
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
    const BridgeRouter router(token, &store, &registry);
    Replies replies;
    // handle returns the request ID only when it keeps the reply for later; otherwise it has
    // already called the callback.
    const std::optional<QString> waitingFor =
        router.handle(request(method, path, authorization, body), replies.callback());

    // The session count is read before any cancel, so it reflects what handle alone left in the
    // store.
    QCOMPARE(store.snapshot().size(), sessionsAfter);
    if (waits) {
        QVERIFY(replies.received.isEmpty());
        QVERIFY(waitingFor);
        QCOMPARE(registry.pendingRequests().size(), 1);
        QCOMPARE(registry.pendingRequests().first().requestID, *waitingFor);
        // Cancelling the held request is what delivers its reply, so the single-reply checks below
        // apply to both branches.
        registry.cancel(*waitingFor);
    } else {
        QVERIFY(!waitingFor);
        QVERIFY(registry.pendingRequests().isEmpty());
    }
    // Every row ends with exactly one reply: a request is never left unanswered and never answered
    // twice.
    QCOMPARE(replies.received.size(), 1);
    QCOMPARE(replies.received.first().status, status);
    QCOMPARE(replies.received.first().body, responseBody);
}

// The same table as in the bearer-token test, run against BridgeRouter::tokensEqual.
void TestBridgeRouter::tokensAreComparedWholly_data() {
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same") << QByteArray("abcd") << QByteArray("abcd") << true;
    QTest::newRow("last byte differs") << QByteArray("abce") << QByteArray("abcd") << false;
    QTest::newRow("first byte differs") << QByteArray("xbcd") << QByteArray("abcd") << false;
    QTest::newRow("prefix") << QByteArray("abc") << QByteArray("abcd") << false;
    QTest::newRow("longer") << QByteArray("abcda") << QByteArray("abcd") << false;
    QTest::newRow("repetition of a shorter guess") << QByteArray("ab") << QByteArray("abab") << false;
    QTest::newRow("empty guess") << QByteArray() << QByteArray("abcd") << false;
    QTest::newRow("nothing configured") << QByteArray() << QByteArray() << false;
}

void TestBridgeRouter::tokensAreComparedWholly() {
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, expected);
    QFETCH(bool, equal);
    QCOMPARE(BridgeRouter::tokensEqual(given.toStdString(), expected), equal);
}

// The body is both a valid AgentEvent and a Claude Stop hook. The router must read it as the
// AgentEvent: the test expects one Codex session "x1" in the working state, not a Claude session.
void TestBridgeRouter::agentEventFormatWinsOverClaudeHook() {
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    const BridgeRouter router(token, &store, &registry);
    json body =
        AgentEvent::make(AgentKind::codex, QStringLiteral("x1"), AgentEventKind::workStarted).toJson();
    body["session_id"] = "claude-session";
    body["hook_event_name"] = "Stop";
    Replies replies;
    router.handle(request("POST", "/v1/events", bearer, dump(body)), replies.callback());
    QCOMPARE(replies.received.value(0).status, 202);
    const AgentSessionStore::Snapshot sessions = store.snapshot();
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(sessions.first().id, sessionKey(AgentKind::codex, QStringLiteral("x1")));
    QCOMPARE(sessions.first().state, AgentSessionState::working);
}

// A permission request with two questions under request ID "r" must create one needsInput session
// and leave the reply pending.
void TestBridgeRouter::permissionRequestAppliesOneEventPerQuestionThenWaits() {
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    const BridgeRouter router(token, &store, &registry);
    Replies replies;
    const auto waitingFor = router.handle(request("POST", "/v1/claude/permission-request", bearer,
                                                  claudePermissionBody(QStringLiteral("s2"), 2, "r")),
                                          replies.callback());
    // The ID that handle returns is the request ID taken from the body.
    QCOMPARE(waitingFor, std::optional<QString>(QStringLiteral("r")));
    QVERIFY(replies.received.isEmpty());

    const AgentSessionStore::Snapshot sessions = store.snapshot();
    QCOMPARE(sessions.size(), 1);
    const AgentSession& session = sessions.first();
    QCOMPARE(session.id, sessionKey(AgentKind::claudeCode, QStringLiteral("s2")));
    QCOMPARE(session.state, AgentSessionState::needsInput);
    QCOMPARE(session.title, QStringLiteral("Claude Code"));
    QCOMPARE(session.questions.size(), 2);
    // Question IDs are the request ID, a colon and the question's index, so "r:0" and "r:1" here.
    QCOMPARE(session.questions.at(0).id, QStringLiteral("r:0"));
    QCOMPARE(session.questions.at(1).id, QStringLiteral("r:1"));
    QCOMPARE(session.questions.at(1).prompt, QStringLiteral("Question 1?"));
    QCOMPARE(registry.pendingRequests().size(), 1);
    // The pending request and the session hold the same list of questions, which is how an answer
    // keyed by question ID finds its place in both.
    QCOMPARE(registry.pendingRequests().first().questions, session.questions);
}

void TestBridgeRouter::answeredPermissionRequestRepliesWithDecision() {
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    const BridgeRouter router(token, &store, &registry);
    Replies replies;
    router.handle(request("POST", "/v1/claude/permission-request", bearer,
                          claudePermissionBody(QStringLiteral("s3"), 2, "q")),
                  replies.callback());
    QVERIFY(replies.received.isEmpty());

    // The answers are keyed by question ID. resolve returns true for a known request, and the
    // reply is already in received when resolve returns.
    QVERIFY(registry.resolve(QStringLiteral("q"), {{QStringLiteral("q:0"), {QStringLiteral("No")}},
                                                   {QStringLiteral("q:1"), {QStringLiteral("Yes")}}}));
    QCOMPARE(replies.received.size(), 1);
    QCOMPARE(replies.received.first().status, 200);
    const json decision = json::parse(replies.received.first().body.toStdString());
    // updatedInput is the original tool input plus an "answers" map from each question's prompt to
    // its chosen label; for example "q:0" answered "No" becomes "Question 0?": "No".
    json expectedInput = askUserQuestionInput(2);
    expectedInput["answers"] = {{"Question 0?", "No"}, {"Question 1?", "Yes"}};
    const json expected = {{"hookSpecificOutput",
                            {{"hookEventName", "PermissionRequest"},
                             {"decision", {{"behavior", "allow"}, {"updatedInput", expectedInput}}}}}};
    // Both sides are compared as dumped strings, so a mismatch prints as readable JSON.
    QCOMPARE(QByteArray::fromStdString(decision.dump()), QByteArray::fromStdString(expected.dump()));
}

// A 50 ms timeout runs on the event loop: qWaitFor keeps the loop running for up to 5 s until the
// fallback reply arrives.
void TestBridgeRouter::unansweredPermissionRequestTimesOutWithFallback() {
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    const BridgeRouter router(token, &store, &registry, std::chrono::milliseconds(50));
    Replies replies;
    router.handle(request("POST", "/v1/claude/permission-request", bearer,
                          claudePermissionBody(QStringLiteral("s4"), 1)),
                  replies.callback());
    QVERIFY(replies.received.isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return !replies.received.isEmpty(); }, 5000));
    QCOMPARE(replies.received.size(), 1);
    // The timeout reply is 200 with "{}", and the request is removed from the registry.
    QCOMPARE(replies.received.first(), (HTTPResponse{200, QByteArrayLiteral("{}")}));
    QVERIFY(registry.pendingRequests().isEmpty());
}

// In immediate mode a valid permission request is answered at once with 200 "{}", and nothing
// reaches the registry or the store.
void TestBridgeRouter::answeringImmediatelyRecordsNothing() {
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    BridgeRouter router(token, &store, &registry);
    router.setAnswerPermissionRequestsImmediately(true);
    Replies replies;
    const auto waitingFor = router.handle(request("POST", "/v1/claude/permission-request", bearer,
                                                  claudePermissionBody(QStringLiteral("s5"), 1)),
                                          replies.callback());
    QVERIFY(!waitingFor);
    QCOMPARE(replies.received.size(), 1);
    QCOMPARE(replies.received.first(), (HTTPResponse{200, QByteArrayLiteral("{}")}));
    QVERIFY(registry.pendingRequests().isEmpty());
    QVERIFY(store.snapshot().isEmpty());

    // Invalid requests are still told so.
    router.handle(request("POST", "/v1/claude/permission-request", bearer, "["), replies.callback());
    // received.value(1) yields a default response if no second reply came, so a missing reply
    // fails on the status check instead of crashing.
    QCOMPARE(replies.received.value(1).status, 400);
}

// Each row is a hook sent for a session with a pending question, whether it withdraws that
// session's request, and the session's state afterwards.
void TestBridgeRouter::sessionMovingOnWithdrawsItsRequests_data() {
    QTest::addColumn<QByteArray>("hook");
    QTest::addColumn<QByteArray>("toolName");
    QTest::addColumn<bool>("withdraws");
    QTest::addColumn<int>(
        "stateAfter"); // -1: the session is gone; checked only when the request is withdrawn

    // Only AskUserQuestion's own PostToolUse or PostToolUseFailure ends its question; a
    // PostToolUse of another tool (see below) does not.
    QTest::newRow("PostToolUse of AskUserQuestion")
        << QByteArray("PostToolUse") << QByteArray("AskUserQuestion") << true
        << int(AgentSessionState::working);
    QTest::newRow("PostToolUseFailure of AskUserQuestion")
        << QByteArray("PostToolUseFailure") << QByteArray("AskUserQuestion") << true
        << int(AgentSessionState::working);
    // Stop leaves the session idle, and it withdraws the request like the other rows marked true.
    QTest::newRow("Stop") << QByteArray("Stop") << QByteArray() << true << int(AgentSessionState::idle);
    QTest::newRow("UserPromptSubmit")
        << QByteArray("UserPromptSubmit") << QByteArray() << true << int(AgentSessionState::working);
    // SessionEnd removes the session altogether, which the -1 marks.
    QTest::newRow("SessionEnd") << QByteArray("SessionEnd") << QByteArray() << true << -1;
    QTest::newRow("PostToolUse of another tool")
        << QByteArray("PostToolUse") << QByteArray("Bash") << false << int(AgentSessionState::working);
    // A PreToolUse, even of AskUserQuestion, comes before the tool runs and so withdraws nothing.
    QTest::newRow("PreToolUse of AskUserQuestion")
        << QByteArray("PreToolUse") << QByteArray("AskUserQuestion") << false
        << int(AgentSessionState::working);
}

void TestBridgeRouter::sessionMovingOnWithdrawsItsRequests() {
    QFETCH(QByteArray, hook);
    QFETCH(QByteArray, toolName);
    QFETCH(bool, withdraws);
    QFETCH(int, stateAfter);

    // Store and router share a clock well ahead of the wall clock. Taking the question off moves the
    // session's time to that clock's now; the event must still land, so it has to carry the router's clock,
    // not the wall clock.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(30);
    // A fixed clock 30 seconds ahead, shared by the store and the router, so both stamp times with
    // the same "now".
    const Clock clock = [later] { return later; };
    AgentSessionStore store(clock);
    ClaudePendingRequestRegistry registry{&store};
    // With the default permission timeout no timer fires during the test, so any reply must come
    // from the withdrawal.
    const BridgeRouter router(token, &store, &registry, BridgeRouter::defaultPermissionTimeout, clock);

    // Two sessions each have a pending request; only the one named by the hook may lose its
    // request.
    Replies waiting, other;
    router.handle(request("POST", "/v1/claude/permission-request", bearer,
                          claudePermissionBody(QStringLiteral("moving"), 2, "m")),
                  waiting.callback());
    router.handle(request("POST", "/v1/claude/permission-request", bearer,
                          claudePermissionBody(QStringLiteral("elsewhere"), 1, "e")),
                  other.callback());
    QCOMPARE(registry.pendingRequests().size(), 2);

    Replies event;
    // When toolName is empty the payload carries no tool_name key at all.
    router.handle(request("POST", "/v1/events", bearer,
                          claudeHook(hook.constData(), QStringLiteral("moving"),
                                     toolName.isEmpty() ? nullptr : toolName.constData())),
                  event.callback());
    QCOMPARE(event.received.value(0).status, 202);
    // The other session's request stays untouched in every row.
    QVERIFY(other.received.isEmpty());

    // Looks a session up by its Claude Code session key; it returns nullopt once SessionEnd has
    // removed the session.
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
        // A withdrawn request is answered with 200 "{}", the same reply that a timeout produces.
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
        // Without a withdrawal the reply stays held, and both sessions keep their questions.
        QVERIFY(waiting.received.isEmpty());
        QCOMPARE(registry.pendingRequests().size(), 2);
        QVERIFY(moving);
        QCOMPARE(moving->questions.size(), 2);
    }
    // The other session keeps its single question whatever the hook was.
    const std::optional<AgentSession> elsewhere = sessionOf(QStringLiteral("elsewhere"));
    QVERIFY(elsewhere);
    QCOMPARE(elsewhere->questions.size(), 1);
}

// The pid header against a world where 4242 is an agent of ours, 5000 another user's process and 4000
// Quorrel itself; for a hook event, whose session must carry the pid, and for a permission request. The
// observer hears of the session, the pid and the transcript either way.
void TestBridgeRouter::agentPidHeaderGivesClaudeSessionsTheirPid_data() {
    QTest::addColumn<QByteArray>("header"); // empty: none sent
    QTest::addColumn<bool>("permission");
    QTest::addColumn<int>("pid"); // 0: no pid
    // Each pid case runs on both routes; putting the route into the row name keeps the names
    // unique.
    for (const bool permission : {false, true}) {
        const char* route = permission ? "permission request" : "hook event";
        auto row = [&](const char* name, const QByteArray& header, int pid) {
            QTest::addRow("%s: %s", route, name) << header << permission << pid;
        };
        row("an agent of ours", "4242", 4242);
        row("none sent", "", 0);
        row("another user's process", "5000", 0);
        row("quorrel itself", "4000", 0);
        // The lookup gives pid 1 the same identity as the accepted 4242, yet it must still get no
        // pid, like Quorrel's own pid 4000, so a matching owner alone is not enough.
        row("init", "1", 0);
        row("zero", "0", 0);
        row("negative", "-4242", 0);
        row("not a number", "forty-two", 0);
        // This value does not fit in qint32, so the header is ignored rather than truncated.
        row("too large", "99999999999", 0);
    }
}

void TestBridgeRouter::agentPidHeaderGivesClaudeSessionsTheirPid() {
    QFETCH(QByteArray, header);
    QFETCH(bool, permission);
    QFETCH(int, pid);
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry(&store);
    BridgeRouter router(token, &store, &registry);
    // The policy is built with 4000 and 1000. Its lookup returns an identity starting with 1000
    // for 4242, 4000 and 1, one starting with 0 for 5000, and none for any other pid; only 4242 is
    // expected to be accepted.
    router.setAgentPidPolicy(
        AgentPidPolicy(4000, 1000, [](qint32 candidate) -> std::optional<ProcessIdentity> {
            if (candidate == 4242 || candidate == 4000 || candidate == 1)
                return ProcessIdentity{1000, 1};
            if (candidate == 5000)
                return ProcessIdentity{0, 1};
            return std::nullopt;
        }));
    QList<ClaudeHookSighting> sightings;
    // The observer is called once per request on either route, whether or not a pid was accepted.
    router.setClaudeHookObserver([&](const ClaudeHookSighting& sighting) { sightings.append(sighting); });

    json payload = permission ? json::parse(claudePermissionBody(QStringLiteral("s"), 1, "r").toStdString())
                              : json{{"session_id", "s"}, {"hook_event_name", "UserPromptSubmit"}};
    // The transcript path is added to both kinds of payload, and the observer must report it
    // unchanged.
    payload["transcript_path"] = "/home/ada/.claude/projects/p/s.jsonl";
    const QByteArray body = dump(payload);
    // The request is built by hand because the request() helper cannot send the pid header.
    QByteArray raw = "POST " + QByteArray(permission ? "/v1/claude/permission-request" : "/v1/events") +
                     " HTTP/1.1\r\nAuthorization: " + bearer + "\r\n";
    if (!header.isEmpty())
        raw += "X-Quorrel-Agent-Pid: " + header + "\r\n";
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const HTTPParseResult parsed = HTTPRequestParser().parse(raw);
    QVERIFY(std::holds_alternative<HTTPRequest>(parsed));
    Replies replies;
    router.handle(std::get<HTTPRequest>(parsed), replies.callback());

    const AgentSessionStore::Snapshot sessions = store.snapshot();
    QCOMPARE(sessions.size(), 1);
    // value_or(0) turns "no pid" into 0, the same encoding that the pid column uses.
    QCOMPARE(sessions.first().pid.value_or(0), pid);
    QCOMPARE(sessions.first().state, permission ? AgentSessionState::needsInput : AgentSessionState::working);
    QCOMPARE(sightings.size(), 1);
    QCOMPARE(sightings.first().sessionID, QStringLiteral("s"));
    QCOMPARE(sightings.first().pid.value_or(0), pid);
    QCOMPARE(sightings.first().transcriptPath, QStringLiteral("/home/ada/.claude/projects/p/s.jsonl"));
    if (permission) // the tool input goes back to Claude Code as it came, pid or not
        QVERIFY(registry.pendingRequests().first().toolInput == payload["tool_input"]);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which provides the event loop that
// the timeout test needs.
QTEST_GUILESS_MAIN(TestBridgeRouter)
#include "test_bridge_router.moc"
