// SPDX-License-Identifier: MIT
#include "claude/claude_pending_request_registry.h"
#include "model/agent_session_store.h"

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
    std::shared_ptr<QList<QByteArray>> bodies = std::make_shared<QList<QByteArray>>();
    ClaudePendingRequestRegistry::Reply reply() const {
        return [bodies = bodies](const QByteArray& body) { bodies->append(body); };
    }
    qsizetype count() const { return bodies->size(); }
    QByteArray only() const {
        return bodies->size() == 1 ? bodies->first() : QByteArray("<not exactly one reply>");
    }
};

QStringList ids(const Snapshot& requests) {
    QStringList result;
    for (const ClaudePermissionRequest& request : requests)
        result.append(request.requestID);
    return result;
}

// Collects the snapshots a subscriber receives.
struct Subscriber {
    QObject receiver;
    std::shared_ptr<QList<Snapshot>> snapshots = std::make_shared<QList<Snapshot>>();
    QUuid id;

    void subscribe(ClaudePendingRequestRegistry& registry) {
        id = registry.subscribe(
            &receiver, [snapshots = snapshots](const Snapshot& s) { snapshots->append(s); },
            SnapshotDelivery::every);
    }
    // Lets every queued delivery run, then returns what arrived.
    const QList<Snapshot>& settled() {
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
    void resolveOrCancelOfUnknownIDDoesNothing();
    void cancelGivesTheFallback();
    void timeoutGivesTheFallback();
    void sameIDReplacesTheEarlierRequest();
    void shutdownAnswersEveryWaiterAndPublishesOnce();
    void snapshotsKeepTheOrderOfArrival();
    void lateSubscriberStartsWithTheCurrentList();
    void cancelSessionWithdrawsOnlyThatSession();
    void replyThatReentersIsStillCalledOnce();
    void destroyingTheRegistryAnswersWaiters();
    void subscriptionEnds();
    void questionsStayOnTheSessionWhileClaudeCodeAsks_data();
    void questionsStayOnTheSessionWhileClaudeCodeAsks();
    void requestsOverTheLimitsGetTheFallbackAtOnce_data();
    void requestsOverTheLimitsGetTheFallbackAtOnce();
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
    QCOMPARE(subscriber.settled().size(), 2);
    QCOMPARE(subscriber.snapshots->last(), Snapshot({waiting}));

    const AnswerMap answers{{u"r1:0"_s, {u"yes"_s}}};
    QVERIFY(registry.resolve(u"r1"_s, answers));
    const std::string expected = waiting.response(answers).dump();
    QCOMPARE(replies.only(), QByteArray::fromStdString(expected));
    QVERIFY(!replies.only().contains('\n'));
    QVERIFY(registry.pendingRequests().isEmpty());
    QCOMPARE(subscriber.settled().size(), 3);
    QVERIFY(subscriber.snapshots->last().isEmpty());

    // Answered once only, whatever comes after.
    QVERIFY(!registry.resolve(u"r1"_s, answers));
    registry.cancel(u"r1"_s);
    registry.shutdown();
    QCOMPARE(replies.count(), 1);
}

void TestClaudePendingRequestRegistry::resolveOrCancelOfUnknownIDDoesNothing() {
    ClaudePendingRequestRegistry registry;
    Replies replies;
    registry.registerAndWait(request(u"r1"_s), longTimeout, replies.reply());
    Subscriber subscriber;
    subscriber.subscribe(registry);
    QCOMPARE(subscriber.settled().size(), 1);

    QVERIFY(!registry.resolve(u"r2"_s, {}));
    registry.cancel(u"r2"_s);
    QVERIFY(registry.cancelSession(u"s2"_s).isEmpty());

    QCOMPARE(subscriber.settled().size(), 1);
    QCOMPARE(replies.count(), 0);
    QCOMPARE(ids(registry.pendingRequests()), QStringList({u"r1"_s}));
}

void TestClaudePendingRequestRegistry::cancelGivesTheFallback() {
    ClaudePendingRequestRegistry registry;
    Subscriber subscriber;
    subscriber.subscribe(registry);
    Replies first, second;
    registry.registerAndWait(request(u"r1"_s), longTimeout, first.reply());
    registry.registerAndWait(request(u"r2"_s), longTimeout, second.reply());

    registry.cancel(u"r1"_s);
    QCOMPARE(first.only(), QByteArray("{}"));
    QCOMPARE(second.count(), 0);
    QCOMPARE(ids(registry.pendingRequests()), QStringList({u"r2"_s}));
    QCOMPARE(ids(subscriber.settled().last()), QStringList({u"r2"_s}));
}

void TestClaudePendingRequestRegistry::timeoutGivesTheFallback() {
    ClaudePendingRequestRegistry registry;
    Subscriber subscriber;
    subscriber.subscribe(registry);
    Replies expiring, staying;
    registry.registerAndWait(request(u"r1"_s), 20ms, expiring.reply());
    registry.registerAndWait(request(u"r2"_s), longTimeout, staying.reply());

    QVERIFY(QTest::qWaitFor([&] { return expiring.count() > 0; }, 5000));
    QCOMPARE(expiring.only(), QByteArray("{}"));
    QCOMPARE(ids(registry.pendingRequests()), QStringList({u"r2"_s}));
    QCOMPARE(ids(subscriber.settled().last()), QStringList({u"r2"_s}));
    QVERIFY(!registry.resolve(u"r1"_s, {}));
    QCOMPARE(expiring.count(), 1);
    QCOMPARE(staying.count(), 0);

    // A zero timeout expires on the next turn of the event loop, not inside registerAndWait.
    Replies immediate;
    registry.registerAndWait(request(u"r3"_s), 0ms, immediate.reply());
    QCOMPARE(immediate.count(), 0);
    QVERIFY(QTest::qWaitFor([&] { return immediate.count() > 0; }, 5000));
    QCOMPARE(immediate.only(), QByteArray("{}"));
}

void TestClaudePendingRequestRegistry::sameIDReplacesTheEarlierRequest() {
    ClaudePendingRequestRegistry registry;
    Subscriber subscriber;
    subscriber.subscribe(registry);
    Replies first, second;
    registry.registerAndWait(request(u"r1"_s, u"old"_s), 30ms, first.reply());
    registry.registerAndWait(request(u"r1"_s, u"new"_s), longTimeout, second.reply());

    QCOMPARE(first.only(), QByteArray("{}"));
    QCOMPARE(second.count(), 0);
    const Snapshot pending = registry.pendingRequests();
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending.first().sessionID, u"new"_s);
    // Initial list, then one publication per registration; the replacement itself publishes nothing extra.
    QCOMPARE(subscriber.settled().size(), 3);

    // The replaced request's short timeout must not expire its successor.
    QTest::qWait(100);
    QCOMPARE(second.count(), 0);
    QVERIFY(registry.resolve(u"r1"_s, {{u"r1:0"_s, {u"a"_s}}}));
    QVERIFY(second.only().contains("\"answers\":{\"Q?\":\"a\"}"));
    QCOMPARE(first.count(), 1);
}

void TestClaudePendingRequestRegistry::shutdownAnswersEveryWaiterAndPublishesOnce() {
    ClaudePendingRequestRegistry registry;
    QList<Replies> replies(3);
    registry.registerAndWait(request(u"a"_s), longTimeout, replies[0].reply());
    registry.registerAndWait(request(u"b"_s), 50ms, replies[1].reply());
    registry.registerAndWait(request(u"c"_s), longTimeout, replies[2].reply());
    Subscriber subscriber;
    subscriber.subscribe(registry);
    QCOMPARE(subscriber.settled().size(), 1);

    registry.shutdown();
    for (const Replies& reply : replies)
        QCOMPARE(reply.only(), QByteArray("{}"));
    QCOMPARE(subscriber.settled().size(), 2);
    QVERIFY(subscriber.snapshots->last().isEmpty());
    QTest::qWait(100); // past the disarmed timeout
    QCOMPARE(replies[1].count(), 1);

    // The registry keeps working and the subscription stays open.
    Replies later;
    registry.registerAndWait(request(u"a"_s), longTimeout, later.reply());
    QCOMPARE(ids(subscriber.settled().last()), QStringList({u"a"_s}));
    QVERIFY(registry.resolve(u"a"_s, {}));
    QCOMPARE(later.count(), 1);
}

// Request ids are mostly random (Claude Code sends none): the list is in the order the prompts came.
void TestClaudePendingRequestRegistry::snapshotsKeepTheOrderOfArrival() {
    ClaudePendingRequestRegistry registry;
    Subscriber subscriber;
    subscriber.subscribe(registry);
    Replies replies;
    for (const QString& id : {u"b"_s, u"a"_s, u"c"_s, u"B"_s, u"a0"_s})
        registry.registerAndWait(request(id), longTimeout, replies.reply());

    const QStringList arrived({u"b"_s, u"a"_s, u"c"_s, u"B"_s, u"a0"_s});
    QCOMPARE(ids(registry.pendingRequests()), arrived);
    const QList<Snapshot>& snapshots = subscriber.settled();
    QCOMPARE(snapshots.size(), 6);
    QCOMPARE(ids(snapshots[3]), QStringList({u"b"_s, u"a"_s, u"c"_s}));
    QCOMPARE(ids(snapshots.last()), arrived);
}

void TestClaudePendingRequestRegistry::lateSubscriberStartsWithTheCurrentList() {
    ClaudePendingRequestRegistry registry;
    Replies replies;
    registry.registerAndWait(request(u"r2"_s), longTimeout, replies.reply());
    registry.registerAndWait(request(u"r1"_s), longTimeout, replies.reply());

    Subscriber subscriber;
    subscriber.subscribe(registry);
    const QList<Snapshot>& snapshots = subscriber.settled();
    QCOMPARE(snapshots.size(), 1);
    QCOMPARE(snapshots.first(), Snapshot({request(u"r2"_s), request(u"r1"_s)})); // in the order they came
}

void TestClaudePendingRequestRegistry::cancelSessionWithdrawsOnlyThatSession() {
    ClaudePendingRequestRegistry registry;
    Replies r1, r2, r3;
    registry.registerAndWait(request(u"r3"_s, u"s1"_s), longTimeout, r3.reply());
    registry.registerAndWait(request(u"r2"_s, u"s2"_s), longTimeout, r2.reply());
    registry.registerAndWait(request(u"r1"_s, u"s1"_s), longTimeout, r1.reply());
    Subscriber subscriber;
    subscriber.subscribe(registry);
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

    QVERIFY(registry.cancelSession(u"s1"_s).isEmpty());
    QCOMPARE(subscriber.settled().size(), 2);
    QVERIFY(!registry.resolve(u"r1"_s, {}));
    QCOMPARE(r1.count(), 1);
}

void TestClaudePendingRequestRegistry::replyThatReentersIsStillCalledOnce() {
    ClaudePendingRequestRegistry registry;
    int calls = 0;
    bool stillPendingDuringReply = true;
    registry.registerAndWait(request(u"r1"_s), longTimeout, [&](const QByteArray&) {
        ++calls;
        stillPendingDuringReply = !registry.pendingRequests().isEmpty();
        registry.cancel(u"r1"_s);
        registry.resolve(u"r1"_s, {});
        registry.shutdown();
    });
    QVERIFY(registry.resolve(u"r1"_s, {}));
    QCOMPARE(calls, 1);
    QVERIFY(!stillPendingDuringReply);

    // A replaced waiter whose reply registers the same id again: each waiter still gets exactly one reply.
    Replies second, third;
    int firstCalls = 0;
    registry.registerAndWait(request(u"r2"_s), longTimeout, [&](const QByteArray&) {
        ++firstCalls;
        registry.registerAndWait(request(u"r2"_s), longTimeout, third.reply());
    });
    registry.registerAndWait(request(u"r2"_s), longTimeout, second.reply());
    QCOMPARE(firstCalls, 1);
    QCOMPARE(second.only(), QByteArray("{}"));
    QCOMPARE(third.count(), 0);
    QCOMPARE(ids(registry.pendingRequests()), QStringList({u"r2"_s}));
    registry.cancel(u"r2"_s);
    QCOMPARE(third.only(), QByteArray("{}"));
}

void TestClaudePendingRequestRegistry::destroyingTheRegistryAnswersWaiters() {
    Replies replies;
    {
        ClaudePendingRequestRegistry registry;
        registry.registerAndWait(request(u"r1"_s), longTimeout, replies.reply());
    }
    QCOMPARE(replies.only(), QByteArray("{}"));
}

void TestClaudePendingRequestRegistry::subscriptionEnds() {
    ClaudePendingRequestRegistry registry;
    Subscriber kept;
    kept.subscribe(registry);
    Subscriber cancelled;
    cancelled.subscribe(registry);
    auto destroyed = std::make_unique<Subscriber>();
    destroyed->subscribe(registry);
    const auto destroyedSnapshots = destroyed->snapshots;
    QCOMPARE(registry.subscriberCount(), 3);

    registry.unsubscribe(cancelled.id);
    destroyed.reset();
    QCOMPARE(registry.subscriberCount(), 1);

    Replies replies;
    registry.registerAndWait(request(u"r1"_s), longTimeout, replies.reply());
    QCOMPARE(kept.settled().size(), 2);
    QCOMPARE(cancelled.settled().size(), 1);
    QCOMPARE(destroyedSnapshots->size(), 0);
}

void TestClaudePendingRequestRegistry::questionsStayOnTheSessionWhileClaudeCodeAsks_data() {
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
    ClaudePendingRequestRegistry registry(&store);
    const auto session = [&store]() -> AgentSession {
        const AgentSessionStore::Snapshot sessions = store.snapshot();
        return sessions.size() == 1 ? sessions.first() : AgentSession{};
    };
    Replies replies;
    registry.registerAndWait(request(u"r1"_s), ending == u"timeout"_s ? 10ms : longTimeout, replies.reply());
    QCOMPARE(session().state, AgentSessionState::needsInput);
    QCOMPARE(session().title, u"Claude Code"_s);
    QCOMPARE(session().questions.size(), qsizetype(1));

    if (ending == u"answer"_s)
        QVERIFY(registry.resolve(u"r1"_s, {{u"r1:0"_s, {u"Yes"_s}}}));
    else if (ending == u"session"_s)
        QCOMPARE(registry.cancelSession(u"s1"_s).size(), qsizetype(1));
    else if (ending == u"cancel"_s)
        registry.cancel(u"r1"_s);
    else if (ending == u"timeout"_s)
        QTRY_COMPARE(replies.count(), qsizetype(1));
    else if (ending == u"replace"_s)
        registry.registerAndWait(request(u"r1"_s), longTimeout, replies.reply());
    else if (ending == u"shutdown"_s)
        registry.shutdown();

    QCOMPARE(session().questions.size(), qsizetype(stillAsked ? 1 : 0));
    QCOMPARE(session().state, stillAsked ? AgentSessionState::needsInput : AgentSessionState::working);
}

// Limits of 3 questions and 2 waiting requests. The last request of each row is the one judged: refused, it
// gets the fallback at once with a log line, never waits and puts nothing on its session.
void TestClaudePendingRequestRegistry::requestsOverTheLimitsGetTheFallbackAtOnce_data() {
    QTest::addColumn<QStringList>("waitingFirst");
    QTest::addColumn<QString>("requestID");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("refused");
    QTest::newRow("as many questions as allowed") << QStringList{} << u"r1"_s << 3 << false;
    QTest::newRow("one question too many") << QStringList{} << u"r1"_s << 4 << true;
    QTest::newRow("one more while two wait") << QStringList{u"a"_s, u"b"_s} << u"r1"_s << 1 << true;
    QTest::newRow("one more while one waits") << QStringList{u"a"_s} << u"r1"_s << 1 << false;
    QTest::newRow("replacing one of two waiting") << QStringList{u"a"_s, u"b"_s} << u"b"_s << 1 << false;
}

void TestClaudePendingRequestRegistry::requestsOverTheLimitsGetTheFallbackAtOnce() {
    QFETCH(QStringList, waitingFirst);
    QFETCH(QString, requestID);
    QFETCH(int, questions);
    QFETCH(bool, refused);
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry(&store, PendingRequestLimits{3, 2});
    for (const QString& id : std::as_const(waitingFirst))
        registry.registerAndWait(request(id, u"other"_s), longTimeout, Replies().reply());

    ClaudePermissionRequest judged = request(requestID);
    judged.questions.clear();
    for (int i = 0; i < questions; ++i)
        judged.questions.append(AgentQuestion{requestID + u":%1"_s.arg(i), u"Q?"_s, {}, true, false});
    if (refused)
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(u"Permission request %1 of session s1 refused"_s.arg(requestID)));
    Replies replies;
    registry.registerAndWait(judged, longTimeout, replies.reply());

    const Snapshot pending = registry.pendingRequests();
    const bool waits = std::any_of(pending.cbegin(), pending.cend(),
                                   [&](const ClaudePermissionRequest& r) { return r.sessionID == u"s1"_s; });
    QCOMPARE(waits, !refused);
    QCOMPARE(replies.count(), refused ? 1 : 0);
    if (refused)
        QCOMPARE(replies.only(), ClaudePermissionRequest::fallbackBytes());
    const QList<AgentSession> sessions = store.snapshot();
    const auto s1 = std::find_if(sessions.cbegin(), sessions.cend(),
                                 [](const AgentSession& s) { return s.id == u"claudeCode:s1"_s; });
    QCOMPARE(s1 != sessions.cend() ? s1->questions.size() : 0, refused ? 0 : questions);
}

QTEST_GUILESS_MAIN(TestClaudePendingRequestRegistry)
#include "test_claude_pending_request_registry.moc"
