// SPDX-License-Identifier: MIT
#include "claude/claude_pending_request_registry.h"
#include "model/agent_session_store.h"
#include "support/manual_timers.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace quorrel;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Snapshot = ClaudePendingRequestRegistry::Snapshot;

namespace {

// Long enough that it never fires during a test.
constexpr auto longTimeout = 1h;

// Builds a request with a single question whose ID is the request ID plus ":0" (for example
// "r1:0"), the key that the answer maps passed to resolve use; the tool input repeats the question
// text "Q?", and the reply body keys its answers by that text.
ClaudePermissionRequest request(const QString& requestID, const QString& sessionID = u"s1"_s) {
    ClaudePermissionRequest request;
    request.sessionID = sessionID;
    request.requestID = requestID;
    request.questions = {AgentQuestion{requestID + u":0"_s, u"Q?"_s, {}, true, false}};
    request.toolInput = {{"questions", {{{"question", "Q?"}}}}};
    return request;
}

// Every body a waiting hook was answered with, in order.
struct Replies {
    // The list sits behind a shared_ptr and the callback captures that pointer by value, so every
    // copy of the callback appends to this same list, and the list lives as long as any holder
    // does.
    std::shared_ptr<QList<QByteArray>> bodies = std::make_shared<QList<QByteArray>>();
    ClaudePendingRequestRegistry::Reply reply() const {
        return [bodies = bodies](const QByteArray& body) { bodies->append(body); };
    }
    qsizetype count() const { return bodies->size(); }
    QByteArray only() const {
        // Zero replies and several replies both give a sentinel, so a QCOMPARE against an expected
        // body fails and shows the count as the cause.
        return bodies->size() == 1 ? bodies->first() : QByteArray("<not exactly one reply>");
    }
};

// Keeps snapshot order, so comparisons can check which requests remain, and in what order, without
// comparing whole requests.
QStringList ids(const Snapshot& requests) {
    QStringList result;
    for (const ClaudePermissionRequest& request : requests)
        result.append(request.requestID);
    return result;
}

// Collects the snapshots a subscriber receives.
struct Subscriber {
    // The receiver is the context object handed to subscribe, and the list is shared for the same
    // reason as in Replies.
    QObject receiver;
    std::shared_ptr<QList<Snapshot>> snapshots = std::make_shared<QList<Snapshot>>();
    QUuid id;

    // The tests below count one delivery on subscribing that holds the current list, then one for
    // each publication.
    void subscribe(ClaudePendingRequestRegistry& registry) {
        id = registry.subscribe(
            &receiver, [snapshots = snapshots](const Snapshot& s) { snapshots->append(s); },
            SnapshotDelivery::every);
    }
    // Lets every queued delivery run, then returns what arrived.
    const QList<Snapshot>& settled() {
        // Deliveries arrive as posted events, so they must be flushed before the list is counted.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return *snapshots;
    }
};

} // namespace

class TestClaudePendingRequestRegistry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resolveAnswersTheWaiterAndLeavesTheSnapshot();
    void sameIDReplacesTheEarlierRequest();
    void cancelSessionWithdrawsOnlyThatSession();
    void destroyingTheRegistryAnswersWaiters();
    void questionsStayOnTheSessionWhileClaudeCodeAsks_data();
    void questionsStayOnTheSessionWhileClaudeCodeAsks();
};

void TestClaudePendingRequestRegistry::resolveAnswersTheWaiterAndLeavesTheSnapshot() {
    ClaudePendingRequestRegistry registry;
    Subscriber subscriber;
    subscriber.subscribe(registry);
    Replies replies;
    const ClaudePermissionRequest waiting = request(u"r1"_s);
    registry.registerAndWait(waiting, longTimeout, replies.reply());

    QCOMPARE(replies.count(), 0);
    QCOMPARE(registry.pendingRequests(), Snapshot({waiting}));
    // Two deliveries: the empty list sent on subscribing, then the list after the registration.
    QCOMPARE(subscriber.settled().size(), 2);
    QCOMPARE(subscriber.snapshots->last(), Snapshot({waiting}));

    const AnswerMap answers{{u"r1:0"_s, {u"yes"_s}}};
    QVERIFY(registry.resolve(u"r1"_s, answers));
    // The expected body is the request's own response for these answers, serialised by dump() as
    // compact single-line JSON, which the next check confirms.
    const std::string expected = waiting.response(answers).dump();
    QCOMPARE(replies.only(), QByteArray::fromStdString(expected));
    QVERIFY(!replies.only().contains('\n'));
    QVERIFY(registry.pendingRequests().isEmpty());
    QCOMPARE(subscriber.settled().size(), 3);
    QVERIFY(subscriber.snapshots->last().isEmpty());

    // Answered once only, whatever comes after.
    QVERIFY(!registry.resolve(u"r1"_s, answers));
    // A cancel or shutdown after the answer must not call the reply a second time.
    registry.cancel(u"r1"_s);
    registry.shutdown();
    QCOMPARE(replies.count(), 1);
}

// Claude Code's request ids are ours: a newer request under the same id (another prompt) takes over.
void TestClaudePendingRequestRegistry::sameIDReplacesTheEarlierRequest() {
    ManualTimers timers;
    // ManualTimers makes timeouts fire only inside advance, so the 30ms deadline below can expire
    // at a chosen moment.
    ClaudePendingRequestRegistry registry(nullptr, {}, &timers);
    Subscriber subscriber;
    subscriber.subscribe(registry);
    Replies first, second;
    registry.registerAndWait(request(u"r1"_s, u"old"_s), 30ms, first.reply());
    registry.registerAndWait(request(u"r1"_s, u"new"_s), longTimeout, second.reply());

    // The displaced waiter gets "{}" at once, the same empty body that cancel and destruction
    // send.
    QCOMPARE(first.only(), QByteArray("{}"));
    QCOMPARE(second.count(), 0);
    const Snapshot pending = registry.pendingRequests();
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending.first().sessionID, u"new"_s);
    // Initial list, then one publication per registration; the replacement itself publishes nothing extra.
    QCOMPARE(subscriber.settled().size(), 3);

    // The replaced request's short timeout must not expire its successor.
    timers.advance(100ms);
    QCOMPARE(second.count(), 0);
    // Resolving by ID reaches the newer request, and its answer lands on the second waiter only.
    QVERIFY(registry.resolve(u"r1"_s, {{u"r1:0"_s, {u"a"_s}}}));
    QVERIFY(second.only().contains("\"answers\":{\"Q?\":\"a\"}"));
    QCOMPARE(first.count(), 1);
}

void TestClaudePendingRequestRegistry::cancelSessionWithdrawsOnlyThatSession() {
    ClaudePendingRequestRegistry registry;
    Replies r1, r2, r3;
    // Requests are registered as r3, r2, r1, so arrival order differs from ID order and the
    // comparison below can tell the two apart.
    registry.registerAndWait(request(u"r3"_s, u"s1"_s), longTimeout, r3.reply());
    registry.registerAndWait(request(u"r2"_s, u"s2"_s), longTimeout, r2.reply());
    registry.registerAndWait(request(u"r1"_s, u"s1"_s), longTimeout, r1.reply());
    Subscriber subscriber;
    subscriber.subscribe(registry);
    // Subscribing after the registrations gives just one delivery, the current list.
    QCOMPARE(subscriber.settled().size(), 1);

    const QList<ClaudePermissionRequest> withdrawn = registry.cancelSession(u"s1"_s);
    QCOMPARE(withdrawn, // in the order they arrived
             QList<ClaudePermissionRequest>({request(u"r3"_s, u"s1"_s), request(u"r1"_s, u"s1"_s)}));
    QCOMPARE(r1.only(), QByteArray("{}"));
    QCOMPARE(r3.only(), QByteArray("{}"));
    QCOMPARE(r2.count(), 0);
    QCOMPARE(ids(registry.pendingRequests()), QStringList({u"r2"_s}));
    // One publication for the whole session.
    QCOMPARE(subscriber.settled().size(), 2);
    QCOMPARE(ids(subscriber.snapshots->last()), QStringList({u"r2"_s}));

    // Cancelling a session with nothing left withdraws nothing and publishes no new snapshot.
    QVERIFY(registry.cancelSession(u"s1"_s).isEmpty());
    QCOMPARE(subscriber.settled().size(), 2);
    // A withdrawn ID can no longer be resolved, and its waiter keeps its single "{}" reply.
    QVERIFY(!registry.resolve(u"r1"_s, {}));
    QCOMPARE(r1.count(), 1);
}

void TestClaudePendingRequestRegistry::destroyingTheRegistryAnswersWaiters() {
    Replies replies;
    {
        // Leaving this scope destroys the registry while the hook is still waiting, and that must
        // answer it.
        ClaudePendingRequestRegistry registry;
        registry.registerAndWait(request(u"r1"_s), longTimeout, replies.reply());
    }
    QCOMPARE(replies.only(), QByteArray("{}"));
}

void TestClaudePendingRequestRegistry::questionsStayOnTheSessionWhileClaudeCodeAsks_data() {
    // "ending" chooses how request r1 finishes; "stillAsked" is whether its question should stay
    // on the session afterwards.
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("stillAsked");

    QTest::newRow("answered here") << u"answer"_s << false;
    QTest::newRow("session moved on") << u"session"_s << false;
    // Every other ending hands the question to Claude Code's terminal, which then asks it there.
    QTest::newRow("dismissed or hook gone") << u"cancel"_s << true;
    QTest::newRow("timed out") << u"timeout"_s << true;
    QTest::newRow("asked again") << u"replace"_s << true;
    QTest::newRow("shut down") << u"shutdown"_s << true;
}

void TestClaudePendingRequestRegistry::questionsStayOnTheSessionWhileClaudeCodeAsks() {
    QFETCH(QString, ending);
    QFETCH(bool, stillAsked);

    AgentSessionStore store;
    // The session must already exist in the store for the registry to attach the question; its
    // title is set so the test can check that registration leaves it as it is.
    AgentEvent started = AgentEvent::make(AgentKind::claudeCode, u"s1"_s, AgentEventKind::sessionStarted);
    started.title = u"fix the build"_s;
    store.apply(started);
    ManualTimers timers;
    ClaudePendingRequestRegistry registry(&store, {}, &timers);
    // Any session count other than one yields a default session, which fails the state and
    // question checks.
    const auto session = [&store]() -> AgentSession {
        const AgentSessionStore::Snapshot sessions = store.snapshot();
        return sessions.size() == 1 ? sessions.first() : AgentSession{};
    };
    Replies replies;
    // Only the timeout row gets a short deadline, so no other row can expire while the test runs.
    registry.registerAndWait(request(u"r1"_s), ending == u"timeout"_s ? 10ms : longTimeout, replies.reply());
    QCOMPARE(session().state, AgentSessionState::needsInput);
    QCOMPARE(session().title, u"fix the build"_s); // the session's own, not the agent's name
    QCOMPARE(session().questions.size(), qsizetype(1));

    if (ending == u"answer"_s) {
        QVERIFY(registry.resolve(u"r1"_s, {{u"r1:0"_s, {u"Yes"_s}}}));
    } else if (ending == u"session"_s) {
        QCOMPARE(registry.cancelSession(u"s1"_s).size(), qsizetype(1));
    } else if (ending == u"cancel"_s) {
        registry.cancel(u"r1"_s);
    } else if (ending == u"timeout"_s) {
        // Advancing exactly the 10ms deadline fires the timeout, which must answer the hook.
        timers.advance(10ms);
        QCOMPARE(replies.count(), qsizetype(1));
    } else if (ending == u"replace"_s) {
        // Registering the same ID again displaces the first request, but the new one asks the same
        // question.
        registry.registerAndWait(request(u"r1"_s), longTimeout, replies.reply());
    } else if (ending == u"shutdown"_s) {
        registry.shutdown();
    }

    // Only an answer or a withdrawn session clears the question and returns the session to
    // working; every other ending leaves it at needsInput.
    QCOMPARE(session().questions.size(), qsizetype(stillAsked ? 1 : 0));
    QCOMPARE(session().state, stillAsked ? AgentSessionState::needsInput : AgentSessionState::working);
}

// The GUI-less main still creates a QCoreApplication, which the event flushing in
// Subscriber::settled depends on.
QTEST_GUILESS_MAIN(TestClaudePendingRequestRegistry)
#include "test_claude_pending_request_registry.moc"
