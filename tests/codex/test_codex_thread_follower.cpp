// SPDX-License-Identifier: MIT
#include "codex/codex_pending_request_registry.h"
#include "codex/codex_thread_follower.h"
#include "model/agent_session_store.h"

#include "codex/captured_frames.h"

#include <QTest>

#include <algorithm>
#include <map>
#include <set>

using namespace quorrel;
using namespace quorrel::testing;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A client on the per-user daemon following a terminal's thread: the thread is loaded but has no rollout
// yet, goes active, is resumed, asks for an approval that this client answers, and ends its turn.
const QString daemonCapture = QStringLiteral("daemon-01-companion-answers-plain-tui-approval.jsonl");
// The same over a private app-server, with another client answering the approval.
const QString followCapture = QStringLiteral("multi-02-second-client-resumes.jsonl");

// Returns the frame recorded under the given line of a capture file, or a null json when no frame
// has that line; callers index straight into the result, so the line must exist in the file.
json capturedAt(const QString& file, int line) {
    for (const CapturedFrame& frame : capturedFrames(file))
        if (frame.line == line)
            return frame.frame;
    return json();
}

// The store, the registry and a follower on an open connection whose sends are collected.
struct Rig {
    // Members are built in declaration order (store, registry, follower), so the follower receives
    // pointers to a constructed store and registry. open() runs in the body because its callback
    // appends to sent, which is declared after the follower. Every rig therefore starts on an open
    // connection whose first send is the thread/loaded/list request the tests count as "list - 1".
    Rig() : follower(&store, &registry, Origin::thisMachine(), 1h, 3) { open(); }

    // Each call starts a new connection on the same follower. Its callback parses every byte array
    // sent back into json and appends it, so sent holds the requests and responses of all
    // connections in order.
    void open() {
        follower.connectionOpened(
            [this](const QByteArray& bytes) { sent.append(json::parse(bytes.toStdString())); });
    }

    // False when the frame is not valid JSON-RPC (a broken fixture, not a follower fault).
    bool receive(const json& frame) {
        // The frame is dumped to bytes and decoded as the wire would deliver it, so the follower
        // sees only what survives JSON-RPC decoding.
        const Result<CodexJSONRPC> decoded = CodexJSONRPC::decode(QByteArray::fromStdString(frame.dump()));
        if (!decoded)
            return false;
        follower.receive(decoded.value());
        return true;
    }

    // Looks the thread up under the two-argument sessionKey. The two-origin test builds the key
    // with its host origin itself to reach the remote session.
    std::optional<AgentSession> session(const QString& threadID) const {
        for (const AgentSession& found : store.snapshot())
            if (found.id == sessionKey(AgentKind::codex, threadID))
                return found;
        return std::nullopt;
    }

    // Every session as "<thread> <state text>", by thread.
    QStringList sessions() const {
        // For each session, the text after the first colon of its id stands for the thread,
        // followed by stateText at the session's own updatedAt. Sorting makes the result
        // independent of store order, so "A idle | B working" compares whichever session was added
        // first.
        QStringList lines;
        for (const AgentSession& found : store.snapshot())
            lines.append(found.id.section(QLatin1Char(':'), 1) + QLatin1Char(' ') +
                         stateText(found, found.updatedAt));
        lines.sort();
        return lines;
    }

    // Our requests after the thread/loaded/list of open(), as "<method> <thread> <our number>".
    QStringList requests() const {
        QStringList lines;
        for (const json& frame : sent) {
            // Only frames with a method are our requests; the responses this client sends to the
            // server's own requests are skipped.
            if (!frame.contains("method"))
                continue;
            const std::string method = frame["method"];
            // Each request becomes the last path segment of its method, the threadId or "-" when
            // params lack one, and the part of our text id after the first dash. For example,
            // method thread/loaded/list with no threadId and id "quorrel-1" gives "list - 1". The
            // get<std::string> call requires our ids to be strings.
            lines.append(QString::fromStdString(method.substr(method.rfind('/') + 1)) + QLatin1Char(' ') +
                         QString::fromStdString(frame["params"].value("threadId", std::string("-"))) +
                         QLatin1Char(' ') +
                         QString::fromStdString(frame["id"].get<std::string>()).section(QLatin1Char('-'), 1));
        }
        return lines;
    }

    AgentSessionStore store;
    // The registry is given the store. The tests expect a session's questions to follow what the
    // registry resolves and withdraws.
    CodexPendingRequestRegistry registry{CodexPendingRequestRegistry::defaultTimeout, &store};
    CodexThreadFollower follower;
    // Every frame the follower sent, over all connections of this rig. Tests clear it to count
    // only the sends that follow.
    QList<json> sent;
};

// Splits a " | " separated list. An empty string gives an empty list because SkipEmptyParts drops
// the lone empty part, so list("") stands for no requests or no sessions.
QStringList list(const char* items) {
    return QString::fromLatin1(items).split(QStringLiteral(" | "), Qt::SkipEmptyParts);
}

// A thread/status/changed notification with an empty activeFlags array. For example, status("A",
// "idle") reports thread A idle.
json status(const std::string& thread, const std::string& type) {
    return {{"method", "thread/status/changed"},
            {"params", {{"threadId", thread}, {"status", {{"type", type}, {"activeFlags", json::array()}}}}}};
}

// A thread object as thread/started and resume replies carry it. The working directory is derived
// from the id, so thread "A" has cwd "/work/A".
json threadObject(const std::string& thread, const std::string& statusType, bool ephemeral = false) {
    return {{"id", thread},
            {"cwd", "/work/" + thread},
            {"ephemeral", ephemeral},
            {"source", "vscode"},
            {"status", {{"type", statusType}}}};
}

// A command approval in turn "T". The item id is derived from the request id, so id 0 gives item
// "call_0", and that same number is the JSON-RPC id an answer must carry back.
json approvalRequest(const std::string& thread, int id) {
    return {{"id", id},
            {"method", "item/commandExecution/requestApproval"},
            {"params",
             {{"threadId", thread},
              {"turnId", "T"},
              {"itemId", "call_" + std::to_string(id)},
              {"command", "/bin/bash -lc 'touch x'"},
              {"cwd", "/work/" + thread},
              {"availableDecisions", {"accept", "cancel"}}}}};
}

// One step of a script, "<what> <arguments>", as the frame the server would send; a null frame for the steps
// that are calls on the follower instead.
json scriptFrame(const QStringList& parts) {
    const QString what = parts.value(0);
    const std::string a = parts.value(1).toStdString();
    // own(index) turns a script's request number into the text id our requests carry, so "loaded 2
    // A" answers id "quorrel-2", matching the numbers requests() reports.
    const auto own = [&](int index) { return "quorrel-" + parts.value(index).toStdString(); };
    // "ephemeral" differs from "started" only in the ephemeral flag; both start the thread idle.
    if (what == u"started" || what == u"ephemeral")
        return {{"method", "thread/started"},
                {"params", {{"thread", threadObject(a, "idle", what == u"ephemeral")}}}};
    // The step name itself becomes the status type, so "active A" sends type "active" for thread
    // A.
    if (what == u"active" || what == u"idle" || what == u"notLoaded" || what == u"systemError")
        return status(a, what.toStdString());
    if (what == u"closed")
        return {{"method", "thread/closed"}, {"params", {{"threadId", a}}}};
    // Both turn steps reuse turn "T" with status "interrupted"; only the method differs between
    // them.
    if (what == u"turnStarted" || what == u"turnDone")
        return {{"method", what == u"turnStarted" ? "turn/started" : "turn/completed"},
                {"params", {{"threadId", a}, {"turn", {{"id", "T"}, {"status", "interrupted"}}}}}};
    if (what == u"item")
        return {{"method", "item/completed"},
                {"params", {{"threadId", a}, {"turnId", "T"}, {"item", {{"type", "commandExecution"}}}}}};
    // "request A 0" gives an approval with numeric id 0, which the registry lists as "n:0" in the
    // tests below.
    if (what == u"request")
        return approvalRequest(a, parts.value(2).toInt());
    // requestId is a number here, so it names a waiting request numbered alike; resolvedElsewhere
    // shows that the text "0" withdraws nothing.
    if (what == u"resolved")
        return {{"method", "serverRequest/resolved"},
                {"params", {{"threadId", a}, {"requestId", parts.value(2).toInt()}}}};
    // Replies to our request number N: "loaded N A,B", "noRollout N", "refused N", "resumed N A idle".
    if (what == u"loaded") {
        // The third argument is a comma list and may be empty. "loaded 2" answers our request 2
        // with no loaded threads, "loaded 1 A,B" with A and B, and a null nextCursor leaves no
        // further page to ask for.
        json ids = json::array();
        for (const QString& id : parts.value(2).split(QLatin1Char(','), Qt::SkipEmptyParts))
            ids.push_back(id.toStdString());
        return {{"id", own(1)}, {"result", {{"data", ids}, {"nextCursor", nullptr}}}};
    }
    if (what == u"noRollout" || what == u"refused")
        return {{"id", own(1)},
                {"error",
                 {{"code", -32600},
                  {"message",
                   what == u"noRollout" ? "no rollout found for thread id X" : "thread is archived"}}}};
    if (what == u"resumed")
        return {{"id", own(1)},
                {"result",
                 {{"thread", threadObject(parts.value(2).toStdString(), parts.value(3).toStdString())}}}};
    // Unknown steps give null, as do the steps that are calls on the follower; follows() handles
    // those before it ever calls scriptFrame.
    return json();
}

} // namespace

class TestCodexThreadFollower : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The request must carry this build's version, and the daemon's captured reply to the same
    // request must pass checkInitializeReply, so a check that rejects the real daemon's reply
    // fails here.
    void initializeRequestNamesThisVersion() {
        const json request = json::parse(CodexThreadFollower::initializeRequest().toStdString());
        QCOMPARE_JSON(request["params"]["clientInfo"]["version"], json(QUORREL_VERSION));
        // The reply the real daemon gave to the same request.
        QVERIFY(CodexThreadFollower::checkInitializeReply(
                    QByteArray::fromStdString(capturedAt(daemonCapture, 2).dump()))
                    .ok());
    }

    // What we ask the server and what the sessions show for a script of server messages and calls ("lost":
    // the connection is gone; "open": a new one; "drop": the disconnected sessions leave; "answer A N": the
    // user accepts request N of A). Our first request on every connection is thread/loaded/list.
    void follows_data() {
        // Each row is a script of steps together with the expected requests() and sessions() after
        // the last step.
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("sessions");

        QTest::newRow("open asks for the loaded threads") << list("") << list("list - 1") << list("");
        // list is request 1, so the resumes are 2 and 3. A comes back idle and is unsubscribed at
        // once as 4, while B comes back active, stays subscribed and shows working.
        QTest::newRow("loaded threads are resumed, idle ones unsubscribed at once")
            << list("loaded 1 A,B | resumed 2 A idle | resumed 3 B active")
            << list("list - 1 | resume A 2 | resume B 3 | unsubscribe A 4") << list("A idle | B working");
        // A started thread is an idle session at once, but it is resumed only when it goes active,
        // as our request 2.
        QTest::newRow("a new thread is a session, resumed only once active")
            << list("started A | active A | resumed 2 A active") << list("list - 1 | resume A 2")
            << list("A working");
        // After noRollout for request 2, nothing is sent until the status goes idle and then
        // active again, which sends resume 3.
        QTest::newRow("no rollout yet: asked again on the next active status")
            << list("started A | active A | noRollout 2 | idle A | active A | resumed 3 A active")
            << list("list - 1 | resume A 2 | resume A 3") << list("A working");
        // The second active status arrives while resume 2 is unanswered and sends nothing; the
        // noRollout reply then triggers resume 3 without another status.
        QTest::newRow("active again while the resume is in flight: asked again on no rollout")
            << list("started A | active A | active A | noRollout 2")
            << list("list - 1 | resume A 2 | resume A 3") << list("A working");
        QTest::newRow("attempts per turn are bounded, a new turn starts again")
            << list("started A | active A | noRollout 2 | active A | noRollout 3 | active A | noRollout 4 | "
                    "active A | idle A | active A")
            << list("list - 1 | resume A 2 | resume A 3 | resume A 4 | resume A 5") << list("A working");
        // refused is not a missing rollout, so the later active status in the same turn sends no
        // resume; the session still shows working from its status.
        QTest::newRow("another error: not asked again in this turn")
            << list("started A | active A | refused 2 | active A") << list("list - 1 | resume A 2")
            << list("A working");
        QTest::newRow("ephemeral threads are no sessions and never resumed")
            << list("ephemeral E | active E | idle E") << list("list - 1") << list("");
        // An idle status from a thread never started or listed still triggers a resume. The reply
        // shows it idle, so it is unsubscribed at once as 3.
        QTest::newRow("an unknown thread reporting itself is resumed to learn it")
            << list("idle A | resumed 2 A idle") << list("list - 1 | resume A 2 | unsubscribe A 3")
            << list("A idle");
        QTest::newRow("idle ends the subscription")
            << list("started A | active A | resumed 2 A active | idle A")
            << list("list - 1 | resume A 2 | unsubscribe A 3") << list("A idle");
        // While request 0 waits, the first idle sends no unsubscribe. Once the user answers it,
        // the next idle sends unsubscribe 3.
        QTest::newRow("a waiting request keeps the subscription until it is answered")
            << list("started A | active A | resumed 2 A active | request A 0 | idle A | answer A 0 | idle A")
            << list("list - 1 | resume A 2 | unsubscribe A 3") << list("A idle");
        // The session turns idle on the idle status, and the later turn/completed and
        // item/completed leave it idle.
        QTest::newRow("interrupted: idle at once, late items do not make it work again")
            << list("started A | active A | resumed 2 A active | idle A | turnDone A | item A")
            << list("list - 1 | resume A 2 | unsubscribe A 3") << list("A idle");
        QTest::newRow("items of an active thread keep it working")
            << list("started A | active A | resumed 2 A active | turnStarted A | item A")
            << list("list - 1 | resume A 2") << list("A working");
        QTest::newRow("a failed model call is an error")
            << list("started A | active A | resumed 2 A active | systemError A")
            << list("list - 1 | resume A 2 | unsubscribe A 3") << list("A error");
        // closed removes B, while notLoaded alone leaves A as an idle session.
        QTest::newRow("thread/closed ends the session, notLoaded alone does not")
            << list("started A | started B | notLoaded A | closed B") << list("list - 1") << list("A idle");
        // After reconnecting, list is request 2 and the count carries on with resume 3 and
        // unsubscribe 4, so numbering does not restart per connection. The notLoaded that follows
        // our own unsubscribe leaves A in place.
        QTest::newRow("unloaded by our unsubscribe while its terminal reattaches: the session stays")
            << list("started A | lost | open | loaded 2 A | resumed 3 A idle | notLoaded A")
            << list("list - 1 | list - 2 | resume A 3 | unsubscribe A 4") << list("A idle");
        // The new connection lists nothing, A's idle status sends resume 3, and the unloading and
        // second idle arrive before its reply. The late reply still brings A back idle, and it is
        // unsubscribed as 4.
        QTest::newRow("a restarted daemon unloads a reattaching thread before our resume is answered")
            << list("started A | lost | open | loaded 2 | idle A | notLoaded A | idle A | resumed 3 A idle")
            << list("list - 1 | list - 2 | resume A 3 | unsubscribe A 4") << list("A idle");
        // After idle and notLoaded, an active status sends a fresh resume 4 instead of treating A
        // as still followed.
        QTest::newRow("unloaded, then active again: resumed anew")
            << list("started A | active A | resumed 2 A active | idle A | notLoaded A | active A")
            << list("list - 1 | resume A 2 | unsubscribe A 3 | resume A 4") << list("A working");
        QTest::newRow("a closed thread that starts again is followed again")
            << list("started A | closed A | started A | active A") << list("list - 1 | resume A 2")
            << list("A working");
        // Losing the connection keeps the last state and marks the session disconnected.
        QTest::newRow("a lost connection marks sessions disconnected")
            << list("started A | active A | lost") << list("list - 1 | resume A 2")
            << list("A working (disconnected)");
        QTest::newRow("a new connection brings them back")
            << list("started A | started B | lost | open | loaded 2 A | resumed 3 A idle")
            << list("list - 1 | list - 2 | resume A 3 | unsubscribe A 4")
            << list("A idle | B idle (disconnected)");
        QTest::newRow("what did not come back leaves")
            << list("started A | started B | lost | open | loaded 2 A | resumed 3 A idle | drop")
            << list("list - 1 | list - 2 | resume A 3 | unsubscribe A 4") << list("A idle");
        // A thread known only through an approval request still gets a session, shown working, and
        // is marked disconnected with the connection.
        QTest::newRow("a request on a thread never listed: disconnected with the connection")
            << list("request X 0 | lost") << list("list - 1") << list("X working (disconnected)");
        QTest::newRow("... and answered before: disconnected too, then it leaves")
            << list("request X 0 | answer X 0 | lost | drop") << list("list - 1") << list("");
        QTest::newRow("... and it leaves when its thread closes")
            << list("request X 0 | answer X 0 | closed X") << list("list - 1") << list("");
        QTest::newRow("a status broadcast brings one back too")
            << list("started A | lost | open | active A | resumed 3 A active | drop")
            << list("list - 1 | list - 2 | resume A 3") << list("A working");
    }

    void follows() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, sessions);
        Rig rig;
        // A step is either a call on the follower or a server frame. "answer" accepts the first
        // question of the first pending request under "n:" plus the step's number, so "answer A 0"
        // resolves "n:0"; the thread argument is not used.
        for (const QString& step : std::as_const(script)) {
            const QStringList parts = step.split(QLatin1Char(' '));
            if (step == u"lost")
                rig.follower.connectionLost(QDateTime::currentDateTimeUtc());
            else if (step == u"open")
                rig.open();
            else if (step == u"drop")
                rig.follower.dropDisconnected();
            else if (parts.value(0) == u"answer") {
                const CodexPendingRequest waiting = rig.registry.pendingRequests().value(0);
                QVERIFY2(rig.registry.resolve(QStringLiteral("n:") + parts.value(2),
                                              {{waiting.questions.value(0).id, {QStringLiteral("accept")}}}),
                         qPrintable(step));
            } else
                QVERIFY2(rig.receive(scriptFrame(parts)), qPrintable(step));
        }
        QCOMPARE(rig.requests(), requests);
        QCOMPARE(rig.sessions(), sessions);
    }

    // The capture of a client on the real daemon, fed in order with the daemon's replies to the capturing
    // client's requests renumbered to ours where we asked the same (we do not repeat its timed retries).
    void followsTheCapturedDaemonThread() {
        Rig rig;
        // The capturing client's own requests by id, so each server reply can be traced back to
        // the method it answers.
        std::map<json, std::string> captureMethods; // the capturing client's request id -> method
        // Our ids that already got a reply, so a second reply for the same method goes to our next
        // request of that method.
        std::set<std::string> answeredOwn;
        const QString threadID = QStringLiteral("01a27fbc-d8db-74c2-88fc-60b7b9277120");
        for (const CapturedFrame& captured : capturedFrames(daemonCapture)) {
            json frame = captured.frame;
            // Client frames are never fed to the follower; only the ids and methods of its
            // requests are kept, and its responses are skipped.
            if (!captured.fromServer) {
                if (frame.contains("method"))
                    captureMethods[frame["id"]] = frame["method"];
                continue;
            }
            if (captured.line <= 2)
                continue; // the handshake is the controller's
            // A frame with an id and no method is a reply. Its id is replaced by the id of our
            // first unanswered request with the same method, so the capture's replies answer our
            // requests however they were numbered. Replies for which we have no matching request
            // are dropped.
            if (frame.contains("id") && !frame.contains("method")) {
                const auto asked = captureMethods.find(frame["id"]);
                const std::string method = asked == captureMethods.end() ? std::string() : asked->second;
                // The first request of ours with that method that has no reply yet.
                const auto ours = std::find_if(rig.sent.cbegin(), rig.sent.cend(), [&](const json& sent) {
                    return sent.value("method", std::string()) == method &&
                           !answeredOwn.count(sent["id"].get<std::string>());
                });
                if (ours == rig.sent.cend())
                    continue;
                answeredOwn.insert((*ours)["id"].get<std::string>());
                frame["id"] = (*ours)["id"];
            }
            QVERIFY2(rig.receive(frame), qPrintable(captured.where()));
            // When the command approval arrives, the session must need input, and answering must
            // send exactly the capturing client's response: id 0 with decision accept.
            if (frame.value("method", std::string()) ==
                CodexPendingRequest::commandApprovalMethod.toStdString()) {
                QCOMPARE(rig.session(threadID)->state, AgentSessionState::needsInput);
                const CodexPendingRequest waiting = rig.registry.pendingRequests().value(0);
                QCOMPARE(waiting.requestID(), QStringLiteral("n:0"));
                QVERIFY(rig.registry.resolve(waiting.requestID(),
                                             {{waiting.questions.value(0).id, {QStringLiteral("accept")}}}));
                // Exactly what the capturing client answered.
                QCOMPARE_JSON(rig.sent.last()["id"], json(0));
                QCOMPARE_JSON(rig.sent.last()["result"], json({{"decision", "accept"}}));
            }
        }
        // Fed the whole capture, we send list, two resumes and one unsubscribe, numbered 1 to 4 on
        // one connection.
        QCOMPARE(rig.requests(), list("list - 1 | resume 01a27fbc-d8db-74c2-88fc-60b7b9277120 2 | "
                                      "resume 01a27fbc-d8db-74c2-88fc-60b7b9277120 3 | "
                                      "unsubscribe 01a27fbc-d8db-74c2-88fc-60b7b9277120 4"));
        const std::optional<AgentSession> session = rig.session(threadID);
        QVERIFY(session.has_value());
        QCOMPARE(session->cwd, QStringLiteral("/home/ada/proj"));
        QVERIFY(session->questions.isEmpty());
        QCOMPARE(session->state, AgentSessionState::idle);
        // Only the followed thread is in the store.
        QCOMPARE(rig.store.snapshot().size(), 1); // the ephemeral title thread is no session
    }

    // A file-change approval names only its item: the card's detail comes from the fileChange item the thread
    // reported just before.
    void fileChangeApprovalShowsTheItemsFiles() {
        Rig rig;
        const QString capture = QStringLiteral("turn-10-filechange-approval-accept.jsonl");
        // Server frames after the handshake are fed up to and including the file change approval,
        // so the item reported before it is already known to the follower.
        for (const CapturedFrame& captured : capturedFrames(capture)) {
            if (!captured.fromServer || captured.line <= 2)
                continue;
            QVERIFY2(rig.receive(captured.frame), qPrintable(captured.where()));
            if (captured.frame.value("method", std::string()) ==
                CodexPendingRequest::fileChangeApprovalMethod.toStdString())
                break;
        }
        const CodexPendingRequest waiting = rig.registry.pendingRequests().value(0);
        QCOMPARE(waiting.method, CodexPendingRequest::fileChangeApprovalMethod);
        const std::optional<ApprovalDetail> detail = waiting.questions.value(0).approval;
        QVERIFY(detail.has_value());
        // The subject must differ from the generic text, and at least one block must be a diff,
        // both drawn from the earlier fileChange item.
        QVERIFY2(detail->subject != QStringLiteral("Codex wants to change files"),
                 qPrintable(detail->subject));
        QVERIFY(std::any_of(detail->blocks.cbegin(), detail->blocks.cend(), [](const ApprovalBlock& block) {
            return block.kind == ApprovalBlock::Kind::diff;
        }));
    }

    // Two approvals waiting in one thread are two questions; answering one leaves the other.
    void twoRequestsInOneThreadStaySeparate() {
        Rig rig;
        // Both approvals arrive on thread A, with ids 0 and 1.
        for (const char* step : {"started A", "active A", "resumed 2 A active", "request A 0", "request A 1"})
            QVERIFY(rig.receive(scriptFrame(QString::fromLatin1(step).split(QLatin1Char(' ')))));
        QCOMPARE(rig.session(QStringLiteral("A"))->questions.size(), 2);
        const CodexPendingRequest first = rig.registry.pendingRequests().value(0);
        QVERIFY(rig.registry.resolve(first.requestID(),
                                     {{first.questions.value(0).id, {QStringLiteral("accept")}}}));
        // Resolving n:0 leaves one question, the session still needs input, and n:1 is the only
        // request left in the registry.
        QCOMPARE(rig.session(QStringLiteral("A"))->questions.size(), 1);
        QCOMPARE(rig.session(QStringLiteral("A"))->state, AgentSessionState::needsInput);
        QCOMPARE(rig.registry.pendingRequests().value(0).requestID(), QStringLiteral("n:1"));
    }

    // Two daemons (this machine's and a remote host's) number their requests alike and may have threads of
    // the same id: their sessions and requests stay apart, an answer goes to the daemon that asked, and a
    // connection that ends takes along only what came through it.
    void daemonsOfTwoOriginsStayApart() {
        Rig rig;
        const Origin host = Origin::remoteHost(QStringLiteral("devbox"));
        // A second follower on the same store and registry, for the host origin; its sends are
        // collected apart from the rig's.
        CodexThreadFollower remote(&rig.store, &rig.registry, host, 1h, 3);
        QList<json> remoteSent;
        remote.connectionOpened(
            [&](const QByteArray& bytes) { remoteSent.append(json::parse(bytes.toStdString())); });
        const QStringList steps{QStringLiteral("started A"), QStringLiteral("active A"),
                                QStringLiteral("resumed 2 A active"), QStringLiteral("request A 0")};
        // Each step goes to both followers, so both know thread A and both hold a request numbered
        // 0.
        for (const QString& step : steps) {
            QVERIFY(rig.receive(scriptFrame(step.split(QLatin1Char(' ')))));
            const auto decoded = CodexJSONRPC::decode(
                QByteArray::fromStdString(scriptFrame(step.split(QLatin1Char(' '))).dump()));
            QVERIFY(decoded);
            remote.receive(decoded.value());
        }
        // The registry keeps the two requests under distinct ids, the host's with "@devbox"
        // appended.
        QVERIFY(rig.registry.contains(QStringLiteral("n:0")));
        QVERIFY(rig.registry.contains(QStringLiteral("n:0@devbox")));
        const auto remoteSession = [&] {
            for (const AgentSession& found : rig.store.snapshot())
                if (found.id == sessionKey(AgentKind::codex, QStringLiteral("A"), host))
                    return std::optional<AgentSession>(found);
            return std::optional<AgentSession>();
        };
        QVERIFY(remoteSession());
        QCOMPARE(remoteSession()->origin, host);
        QCOMPARE(rig.session(QStringLiteral("A"))->state, AgentSessionState::needsInput);

        // Both send lists are cleared so the answer below is the only send counted.
        rig.sent.clear();
        remoteSent.clear();
        // Picks the pending request whose origin is the host. If none matched, asked would stay
        // default and the id check below would fail.
        CodexPendingRequest asked;
        for (const CodexPendingRequest& request : rig.registry.pendingRequests())
            if (request.origin == host)
                asked = request;
        QCOMPARE(asked.shown().id, QStringLiteral("n:0@devbox"));
        // Resolving by key must send one response, id 0, on the host's connection only, and leave
        // this machine's n:0 waiting.
        QVERIFY(
            rig.registry.resolve(asked.key(), {{asked.questions.value(0).id, {QStringLiteral("accept")}}}));
        QCOMPARE(remoteSent.size(), 1);
        QCOMPARE_JSON(remoteSent.value(0)["id"], json(0));
        QVERIFY(rig.sent.isEmpty());
        QVERIFY(rig.registry.contains(QStringLiteral("n:0")));

        // The host's own "resolved 0" concerns its request only; this machine's still waits.
        QVERIFY(rig.receive(scriptFrame(QStringLiteral("request A 1").split(QLatin1Char(' ')))));
        const auto resolved = CodexJSONRPC::decode(QByteArray::fromStdString(
            scriptFrame(QStringLiteral("resolved A 1").split(QLatin1Char(' '))).dump()));
        QVERIFY(resolved);
        remote.receive(resolved.value());
        QVERIFY(rig.registry.contains(QStringLiteral("n:1")));

        // Losing the host connection marks only the host's session disconnected, and this
        // machine's two requests stay pending.
        remote.connectionLost(QDateTime::currentDateTimeUtc());
        QVERIFY(remoteSession()->disconnectedSince.isValid());
        QVERIFY(!rig.session(QStringLiteral("A"))->disconnectedSince.isValid());
        QVERIFY(rig.registry.contains(QStringLiteral("n:0")));
        QVERIFY(rig.registry.contains(QStringLiteral("n:1")));
    }

    // A request answered elsewhere is withdrawn and never answered; one whose connection is gone ends the
    // same way, and a new server numbering its requests from 0 again gets nothing meant for the old one.
    void requestsEndUnansweredElsewhereAndOnLoss_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("serverRequest/resolved") << QStringLiteral("resolved A 0");
        QTest::newRow("connection lost") << QStringLiteral("lost");
        QTest::newRow("quit") << QStringLiteral("forget");
    }

    void requestsEndUnansweredElsewhereAndOnLoss() {
        QFETCH(QString, ending);
        Rig rig;
        for (const char* step : {"started A", "active A", "resumed 2 A active", "request A 0"})
            QVERIFY(rig.receive(scriptFrame(QString::fromLatin1(step).split(QLatin1Char(' ')))));
        const CodexPendingRequest waiting = rig.registry.pendingRequests().value(0);
        // The send count is taken before the ending so that any answer or decline sent afterwards
        // would show up in the final comparison.
        const qsizetype sentBefore = rig.sent.size();
        if (ending == u"lost")
            rig.follower.connectionLost(QDateTime::currentDateTimeUtc());
        else if (ending == u"forget")
            rig.follower.forget();
        else
            QVERIFY(rig.receive(scriptFrame(ending.split(QLatin1Char(' ')))));
        // Every ending must empty the registry and the session's questions, and a later resolve of
        // the same id must return false.
        QVERIFY(rig.registry.pendingRequests().isEmpty());
        QVERIFY(rig.session(QStringLiteral("A"))->questions.isEmpty());
        QVERIFY(!rig.registry.resolve(waiting.requestID(),
                                      {{waiting.questions.value(0).id, {QStringLiteral("accept")}}}));
        QCOMPARE(rig.sent.size(), sentBefore); // no answer, no decline
    }

    // A captured server request waits in the registry; the user's answer goes back as exactly the response
    // the capturing client sent, under the request's own id whatever its kind.
    void requestAnsweredUnderItsID_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("requestLine");
        QTest::addColumn<QStringList>("answer");
        // An empty value keeps the captured id.
        QTest::addColumn<QByteArray>("id"); // replaces the captured id when not empty

        QTest::newRow("command approval") << QStringLiteral("turn-02-cmd-approval-untrusted-accept.jsonl")
                                          << 27 << list("accept") << QByteArray();
        QTest::newRow("file change approval") << QStringLiteral("turn-10-filechange-approval-accept.jsonl")
                                              << 28 << list("accept") << QByteArray();
        QTest::newRow("user input") << QStringLiteral("turn-13-request-user-input-plan-mode.jsonl") << 27
                                    << list("Blue (Recommended)") << QByteArray();
        QTest::newRow("text id") << QStringLiteral("turn-02-cmd-approval-untrusted-accept.jsonl") << 27
                                 << list("accept") << QByteArray(R"("0")");
        QTest::newRow("id beyond a double's precision")
            << QStringLiteral("turn-13-request-user-input-plan-mode.jsonl") << 27
            << list("Blue (Recommended)") << QByteArray("9007199254740993");
    }

    void requestAnsweredUnderItsID() {
        QFETCH(QString, file);
        QFETCH(int, requestLine);
        QFETCH(QStringList, answer);
        QFETCH(QByteArray, id);
        json request = capturedAt(file, requestLine);
        // The capture line after the request is the capturing client's response, so its id and
        // result are the expected output.
        json response = capturedAt(file, requestLine + 1); // what the capturing client answered
        if (!id.isEmpty()) {
            // The response's id is overwritten alike, so the comparison below expects the new id
            // back.
            request["id"] = json::parse(id.toStdString());
            response["id"] = request["id"];
        }
        const QString threadID = QString::fromStdString(request["params"]["threadId"].get<std::string>());
        // The registry's text form of the request's id, under which the request is listed and
        // resolved.
        const QString requestID = JSONRPCID::fromJson(request["id"])->toText();
        Rig rig;
        // The list request of open() is cleared, so sent.value(0) is the answer.
        rig.sent.clear();

        QVERIFY(rig.receive(request));
        QVERIFY(rig.registry.contains(requestID));
        QVERIFY(rig.sent.isEmpty());
        QCOMPARE(rig.session(threadID)->state, AgentSessionState::needsInput);
        QCOMPARE(rig.session(threadID)->questions.size(), 1);
        // The card asks under the request's own question id (for user input the tool's, which the response
        // carries); the session holds the question under an id of its own.
        const QString question = rig.registry.pendingRequests().value(0).questions.value(0).id;

        QVERIFY(rig.registry.resolve(requestID, {{question, answer}}));
        QCOMPARE_JSON(rig.sent.value(0)["id"], response["id"]);
        QCOMPARE_JSON(rig.sent.value(0)["result"], response["result"]);
        QVERIFY(rig.session(threadID)->questions.isEmpty());

        // The server then reports the request resolved: it is ours, already answered, and nothing follows.
        QVERIFY(rig.receive(capturedAt(file, requestLine + 2)));
        QCOMPARE(rig.sent.size(), 1);
    }

    // serverRequest/resolved withdraws the waiting request only when its requestId is that request's id, of
    // the same kind; a withdrawn request is never answered.
    void resolvedElsewhere_data() {
        // The value replaces requestId in the captured resolved notification.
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
        // The captured request and the resolved notification that follows it in the same capture.
        const json request = capturedAt(followCapture, 15);
        json resolved = capturedAt(followCapture, 16);
        // An empty value removes requestId from params instead of replacing it.
        if (requestId.isEmpty())
            resolved["params"].erase("requestId");
        else
            resolved["params"]["requestId"] = json::parse(requestId.toStdString());
        const QString threadID = QString::fromStdString(request["params"]["threadId"].get<std::string>());
        Rig rig;
        rig.sent.clear();
        QVERIFY(rig.receive(request));
        QVERIFY(rig.registry.contains(QStringLiteral("n:0")));
        const QString question = rig.registry.pendingRequests().value(0).questions.value(0).id;

        QVERIFY(rig.receive(resolved));
        // Every check turns with withdrawn: a withdrawn request leaves the registry and the
        // session's questions, cannot be resolved, and sends nothing. A kept request can still be
        // answered, which sends one frame.
        QCOMPARE(rig.registry.contains(QStringLiteral("n:0")), !withdrawn);
        QCOMPARE(rig.session(threadID)->questions.isEmpty(), withdrawn);
        QCOMPARE(rig.registry.resolve(QStringLiteral("n:0"), {{question, list("accept")}}), !withdrawn);
        QCOMPARE(rig.sent.isEmpty(), withdrawn);
    }

    // Messages the follower has no use for change nothing and send nothing.
    void otherMessagesAreIgnored_data() {
        QTest::addColumn<QByteArray>("frame");

        // Turns a captured frame into bytes for the row, so the test parses it back before feeding
        // it.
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
        // The initialize reply's id is not one of our thread requests, so it must change nothing.
        QTest::newRow("a reply to the initialize id") << captured(2);
        QTest::newRow("a reply with a text id we never used")
            << QByteArray(R"({"id":"quorrel-9","result":{}})");
        // The captured resolved notification, fed without its request, finds nothing waiting.
        QTest::newRow("serverRequest/resolved for nothing waiting") << captured(16);
        QTest::newRow("items of a thread never seen") << QByteArray(
            R"({"method":"item/completed","params":{"threadId":"A","item":{"type":"agentMessage"}}})");
    }

    void otherMessagesAreIgnored() {
        QFETCH(QByteArray, frame);
        Rig rig;
        QVERIFY(rig.receive(json::parse(frame.toStdString())));
        // Only the connection's thread/loaded/list was sent; the ignored frame added no request,
        // response, session or pending request.
        QCOMPARE(rig.sent.size(), 1); // the thread/loaded/list of the connection
        QVERIFY(rig.registry.pendingRequests().isEmpty());
        QVERIFY(rig.store.snapshot().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCodexThreadFollower)
#include "test_codex_thread_follower.moc"
