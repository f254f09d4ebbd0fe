// SPDX-License-Identifier: MIT
#include "model/agent_session_store.h"
#include "model/aggregate_state.h"

#include <QTest>

using namespace quorrel;

namespace {

// Fixed UTC base time; every event time below is an offset in seconds from it, so order and
// staleness come down to comparing offsets.
const QDateTime t0(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);

// Defaults to session "s1" of claudeCode at offset 0; the time from AgentEvent::make is
// overwritten so tests control ordering.
AgentEvent makeEvent(AgentEventKind kind, const QString& sessionID = QStringLiteral("s1"), int atSeconds = 0,
                     AgentKind agent = AgentKind::claudeCode) {
    AgentEvent e = AgentEvent::make(agent, sessionID, kind);
    e.occurredAt = t0.addSecs(atSeconds);
    return e;
}

// The prompt text is "Prompt " followed by the id.
AgentQuestion question(const char* id) {
    return AgentQuestion{
        QString::fromLatin1(id), QStringLiteral("Prompt ") + QString::fromLatin1(id), {}, true, false};
}

// An inputRequested event on session s1 that carries one question.
AgentEvent asking(const char* questionID, int atSeconds) {
    AgentEvent e = makeEvent(AgentEventKind::inputRequested, QStringLiteral("s1"), atSeconds);
    e.question = question(questionID);
    return e;
}

// Records every snapshot delivered to it, on the thread it lives on.
class Recorder : public QObject {
public:
    // In delivery order; index 0 is the snapshot posted on subscription.
    QList<AgentSessionStore::Snapshot> snapshots;
    // The Recorder is the receiver, so the subscription is tied to its lifetime (see
    // subscriptionEndsWithReceiver).
    void subscribeTo(AgentSessionStore& store, SnapshotDelivery delivery = SnapshotDelivery::every) {
        store.subscribe(
            this, [this](const AgentSessionStore::Snapshot& s) { snapshots.append(s); }, delivery);
    }
    const AgentSessionStore::Snapshot& last() const { return snapshots.constLast(); }
};

// Delivers posted snapshots.
void drain() {
    // One pass runs only the deliveries already posted; the tests call it again wherever a
    // delivery queues a further one.
    QCoreApplication::processEvents();
}

} // namespace

class TestAgentSessionStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Subscribing posts the current snapshot even when it is empty, and each later change goes to
    // every existing subscriber, so the first recorder ends with 2.
    void subscriberStartsWithCurrentSnapshot() {
        AgentSessionStore store;
        Recorder empty;
        empty.subscribeTo(store);
        drain();
        QCOMPARE(empty.snapshots.size(), 1);
        QVERIFY(empty.snapshots[0].isEmpty());

        store.apply(makeEvent(AgentEventKind::workStarted));
        Recorder late;
        late.subscribeTo(store);
        drain();
        QCOMPARE(late.snapshots.size(), 1);
        QCOMPARE(late.last().size(), 1);
        QCOMPARE(empty.snapshots.size(), 2);
    }

    void firstEventCreatesSession() {
        AgentSessionStore store;
        AgentEvent first = makeEvent(AgentEventKind::workStarted);
        store.apply(first);
        const auto sessions = store.snapshot();
        QCOMPARE(sessions.size(), 1);
        const AgentSession& s = sessions[0];
        // The session id is the agent name and the agent's own session id joined by a colon.
        QCOMPARE(s.id, QStringLiteral("claudeCode:s1"));
        QCOMPARE(s.state, AgentSessionState::working);
        QCOMPARE(s.title, QString()); // no title until one is given: never the raw session id
        QCOMPARE(s.cwd, QString());
        QVERIFY(!s.pid);
        QCOMPARE(s.updatedAt, first.occurredAt);

        // Present fields overwrite, absent ones never clear.
        AgentEvent second = makeEvent(AgentEventKind::workProgressed, QStringLiteral("s1"), 1);
        second.cwd = QStringLiteral("/repo");
        second.title = QStringLiteral("Fix tests");
        second.pid = 77;
        store.apply(second);
        // This event carries no cwd, title or pid, so the values set by the previous event must
        // survive it.
        store.apply(makeEvent(AgentEventKind::workProgressed, QStringLiteral("s1"), 2));
        const AgentSession updated = store.snapshot().at(0);
        QCOMPARE(updated.cwd, QStringLiteral("/repo"));
        QCOMPARE(updated.title, QStringLiteral("Fix tests"));
        QCOMPARE(updated.pid, std::optional<qint32>(77));
    }

    void stateFollowsEventKind_data() {
        using K = AgentEventKind;
        using S = AgentSessionState;
        QTest::addColumn<K>("kind");
        QTest::addColumn<S>("state");
        QTest::addColumn<int>("questionsLeft");
        // Starting point for every row: a session that needs input with one question.
        QTest::newRow("sessionStarted") << K::sessionStarted << S::idle << 1;
        // Each row starts from a needsInput session holding q1; only workStopped empties the
        // questions, and inputRequested without a question keeps the one already there.
        QTest::newRow("workStarted keeps question") << K::workStarted << S::working << 1;
        QTest::newRow("workProgressed") << K::workProgressed << S::working << 1;
        QTest::newRow("inputRequested without question") << K::inputRequested << S::needsInput << 1;
        QTest::newRow("workStopped clears questions") << K::workStopped << S::idle << 0;
        QTest::newRow("failed") << K::failed << S::error << 1;
    }

    void stateFollowsEventKind() {
        QFETCH(AgentEventKind, kind);
        QFETCH(AgentSessionState, state);
        QFETCH(int, questionsLeft);
        AgentSessionStore store;
        store.apply(asking("q1", 0));
        // Offset 1 makes this event newer than the question at 0, so it is never dropped as stale.
        store.apply(makeEvent(kind, QStringLiteral("s1"), 1));
        const AgentSession s = store.snapshot().at(0);
        QCOMPARE(s.state, state);
        QCOMPARE(s.questions.size(), questionsLeft);
    }

    void questionsAreDistinctInArrivalOrder() {
        AgentSessionStore store;
        store.apply(asking("q2", 0));
        store.apply(asking("q1", 1));
        // Asking q2 again neither adds a second entry nor moves it behind q1.
        store.apply(asking("q2", 2));
        const auto questions = store.snapshot().at(0).questions;
        QCOMPARE(questions.size(), 2);
        QCOMPARE(questions[0].id, QStringLiteral("q2"));
        QCOMPARE(questions[1].id, QStringLiteral("q1"));
    }

    void duplicatesAndStaleEventsPublishNothing() {
        AgentSessionStore store;
        Recorder recorder;
        recorder.subscribeTo(store);
        const AgentEvent e = makeEvent(AgentEventKind::workStarted, QStringLiteral("s1"), 10);
        store.apply(e);
        // The same event, with the same id, again: a duplicate, so no change is published.
        store.apply(e);
        // Offset 9 is older than the session's last event at 10, so it is dropped.
        store.apply(makeEvent(AgentEventKind::failed, QStringLiteral("s1"), 9)); // one second older
        drain();
        QCOMPARE(recorder.snapshots.size(), 2); // initial + one change
        QCOMPARE(recorder.last().at(0).state, AgentSessionState::working);

        // Only strictly older events are stale; an equal time is applied.
        store.apply(makeEvent(AgentEventKind::failed, QStringLiteral("s1"), 10)); // same time is accepted
        drain();
        QCOMPARE(recorder.snapshots.size(), 3);
        QCOMPARE(recorder.last().at(0).state, AgentSessionState::error);
    }

    void sessionEndedRemovesAndAlwaysPublishes() {
        AgentSessionStore store;
        Recorder recorder;
        recorder.subscribeTo(store);
        // Ending an unknown session still publishes, so the four snapshots are: initial, after
        // ending "nobody", after the start of s1, and after it ends.
        store.apply(makeEvent(AgentEventKind::sessionEnded, QStringLiteral("nobody")));
        store.apply(makeEvent(AgentEventKind::workStarted));
        store.apply(makeEvent(AgentEventKind::sessionEnded, QStringLiteral("s1"), 1));
        drain();
        QCOMPARE(recorder.snapshots.size(), 4);
        QVERIFY(recorder.snapshots[1].isEmpty());
        QCOMPARE(recorder.snapshots[2].size(), 1);
        QVERIFY(recorder.snapshots[3].isEmpty());

        // A removed session starts afresh, even from an event older than the removed one.
        store.apply(makeEvent(AgentEventKind::sessionStarted, QStringLiteral("s1"), -100));
        QCOMPARE(store.snapshot().size(), 1);
        QCOMPARE(store.snapshot().at(0).state, AgentSessionState::idle);
    }

    void agentsNeverShareSessions() {
        AgentSessionStore store;
        store.apply(makeEvent(AgentEventKind::workStarted, QStringLiteral("same"), 0, AgentKind::claudeCode));
        store.apply(makeEvent(AgentEventKind::failed, QStringLiteral("same"), 0, AgentKind::codex));
        const auto sessions = store.snapshot();
        QCOMPARE(sessions.size(), 2);
        // Sorted first, since the two sessions have equal times and their order in the snapshot is
        // not what this test checks.
        QStringList ids{sessions[0].id, sessions[1].id};
        ids.sort();
        QCOMPARE(ids, (QStringList{QStringLiteral("claudeCode:same"), QStringLiteral("codex:same")}));
    }

    void snapshotIsNewestFirst() {
        AgentSessionStore store;
        store.apply(makeEvent(AgentEventKind::workStarted, QStringLiteral("b"), 5));
        store.apply(makeEvent(AgentEventKind::workStarted, QStringLiteral("a"), 9));
        store.apply(makeEvent(AgentEventKind::workStarted, QStringLiteral("c"), 1));
        const auto sessions = store.snapshot();
        // Ordered by the time of their last event, newest first (a at 9, b at 5, c at 1), not by
        // arrival.
        QCOMPARE(sessions[0].id, QStringLiteral("claudeCode:a"));
        QCOMPARE(sessions[1].id, QStringLiteral("claudeCode:b"));
        QCOMPARE(sessions[2].id, QStringLiteral("claudeCode:c"));
    }

    void answerRemovesQuestionAndMovesTime() {
        QDateTime now = t0.addSecs(60);
        // The store reads its time from this clock; answer() stamps the session with it, here t0 +
        // 60 s.
        AgentSessionStore store([&] { return now; });
        store.apply(asking("q1", 0));
        store.apply(asking("q2", 1));

        store.answer(QStringLiteral("q1"), AgentKind::claudeCode, QStringLiteral("s1"));
        AgentSession s = store.snapshot().at(0);
        // q2 is still open, so the session still needs input; answering the last question makes it
        // working.
        QCOMPARE(s.state, AgentSessionState::needsInput);
        QCOMPARE(s.questions.size(), 1);
        QCOMPARE(s.updatedAt, now);

        store.answer(QStringLiteral("q2"), AgentKind::claudeCode, QStringLiteral("s1"));
        s = store.snapshot().at(0);
        QCOMPARE(s.state, AgentSessionState::working);
        QVERIFY(s.questions.isEmpty());

        // An event stamped before the answer is now stale.
        store.apply(makeEvent(AgentEventKind::failed, QStringLiteral("s1"), 30));
        // Offset 30 lies before the answer at 60 s, so the failure is dropped as stale.
        QCOMPARE(store.snapshot().at(0).state, AgentSessionState::working);
    }

    // Only a working session goes quiet; marking it again or clearing a plain one publishes nothing; any
    // event makes it plain again without moving its time otherwise than the event does.
    void quietMarksOnlyWorkingSessions_data() {
        // The kind goes through an int column and is cast back below.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("marked");
        QTest::newRow("working") << int(AgentEventKind::workStarted) << true;
        QTest::newRow("idle") << int(AgentEventKind::sessionStarted) << false;
        QTest::newRow("needs input") << int(AgentEventKind::inputRequested) << false;
        QTest::newRow("error") << int(AgentEventKind::failed) << false;
    }
    void quietMarksOnlyWorkingSessions() {
        QFETCH(int, kind);
        QFETCH(bool, marked);
        AgentSessionStore store;
        Recorder recorder;
        recorder.subscribeTo(store);
        store.apply(makeEvent(AgentEventKind(kind)));
        const QDateTime since = t0.addSecs(-900);
        // The second mark publishes nothing and the codex mark finds no session, so the count is
        // initial + apply + one mark = 3, or 2 when the session is not working.
        store.markQuiet(AgentKind::claudeCode, QStringLiteral("s1"), since);
        store.markQuiet(AgentKind::claudeCode, QStringLiteral("s1"), since);
        store.markQuiet(AgentKind::codex, QStringLiteral("s1"), since); // another agent's session: none
        drain();
        QCOMPARE(recorder.snapshots.size(), marked ? 3 : 2);
        QCOMPARE(store.snapshot().at(0).quietSince, marked ? since : QDateTime());
        // Marking never moves the session's time; it stays at the event's t0.
        QCOMPARE(store.snapshot().at(0).updatedAt, t0);
        if (!marked)
            return;
        // Only the first clear publishes, giving 4 in all.
        store.clearQuiet(AgentKind::claudeCode, QStringLiteral("s1"));
        store.clearQuiet(AgentKind::claudeCode, QStringLiteral("s1"));
        drain();
        QCOMPARE(recorder.snapshots.size(), 4);
        QVERIFY(!store.snapshot().at(0).quietSince.isValid());
        store.markQuiet(AgentKind::claudeCode, QStringLiteral("s1"), since);
        // Any event clears the quiet mark.
        store.apply(makeEvent(AgentEventKind::workProgressed, QStringLiteral("s1"), 5));
        QVERIFY(!store.snapshot().at(0).quietSince.isValid());
    }

    void disconnectedMarkLastsUntilTheNextEvent() {
        AgentSessionStore store;
        Recorder recorder;
        recorder.subscribeTo(store);
        store.apply(makeEvent(AgentEventKind::workStarted));
        const QDateTime since = t0.addSecs(5);
        store.markDisconnected(AgentKind::claudeCode, QStringLiteral("s1"), since);
        // A second mark keeps the first time rather than moving it.
        store.markDisconnected(AgentKind::claudeCode, QStringLiteral("s1"), since.addSecs(1)); // kept
        store.markDisconnected(AgentKind::codex, QStringLiteral("s1"), since); // another agent's: none
        drain();
        // Initial, the apply, and the first mark: neither of the other two marks publishes.
        QCOMPARE(recorder.snapshots.size(), 3);
        const AgentSession marked = store.snapshot().at(0);
        QCOMPARE(marked.disconnectedSince, since);
        // The text still shows the working state with a disconnected note, while aggregateState
        // leaves a disconnected session out of "working" until an event arrives.
        QCOMPARE(stateText(marked, since), QStringLiteral("working (disconnected)"));
        QCOMPARE(aggregateState(store.snapshot()), AgentSessionState::idle);
        store.apply(makeEvent(AgentEventKind::workProgressed, QStringLiteral("s1"), 5));
        QVERIFY(!store.snapshot().at(0).disconnectedSince.isValid());
        QCOMPARE(aggregateState(store.snapshot()), AgentSessionState::working);
    }

    // A remote host's link went down: every session of that host is marked, in one change each, and no
    // other's (this machine's, another host's).
    void markDisconnectedForOneOrigin() {
        AgentSessionStore store;
        const Origin devbox = Origin::remoteHost(QStringLiteral("devbox"));
        // Two devbox sessions (claudeCode "a", codex "b"), plus an "a" on this machine and an "a"
        // on another host that must stay unmarked.
        for (const auto& [id, origin, agent] :
             {std::tuple{"a", devbox, AgentKind::claudeCode}, std::tuple{"b", devbox, AgentKind::codex},
              std::tuple{"a", Origin::thisMachine(), AgentKind::claudeCode},
              std::tuple{"a", Origin::remoteHost(QStringLiteral("other")), AgentKind::claudeCode}}) {
            AgentEvent event = makeEvent(AgentEventKind::workStarted, QString::fromLatin1(id), 0, agent);
            event.origin = origin;
            store.apply(event);
        }
        Recorder recorder;
        // Subscribed after setup, so its first snapshot already holds every session; the drain
        // delivers it before the marks.
        recorder.subscribeTo(store);
        drain();
        const QDateTime since = t0.addSecs(5);
        store.markDisconnected(devbox, since);
        store.markDisconnected(devbox, since.addSecs(1)); // marked already: kept as it is
        drain();
        // Initial plus one snapshot per devbox session marked; the repeated mark adds none.
        QCOMPARE(recorder.snapshots.size(), 3);
        for (const AgentSession& session : store.snapshot())
            QCOMPARE(session.disconnectedSince, session.origin == devbox ? since : QDateTime());
        // This event reaches only devbox's claudeCode "a", so only that mark is cleared and codex
        // "b" stays disconnected.
        AgentEvent back = makeEvent(AgentEventKind::workProgressed, QStringLiteral("a"), 6);
        back.origin = devbox;
        store.apply(back);
        for (const AgentSession& session : store.snapshot()) {
            const bool stillMarked = session.origin == devbox && session.agent == AgentKind::codex;
            QCOMPARE(session.disconnectedSince.isValid(), stillMarked);
        }
    }

    void answerForUnknownSessionPublishesNothing() {
        AgentSessionStore store;
        Recorder recorder;
        recorder.subscribeTo(store);
        store.answer(QStringLiteral("q"), AgentKind::codex, QStringLiteral("missing"));
        drain();
        // Only the initial snapshot: an answer with no matching session changes nothing.
        QCOMPARE(recorder.snapshots.size(), 1);
    }

    void pruningForgetsOnlyOldIds() {
        // Now is t0 + 7200 s, so events at offsets below 3600 are more than an hour old; the "new"
        // ones, at 3660 and later, are not.
        QDateTime now = t0.addSecs(2 * 3600);
        AgentSessionStore store([&] { return now; });
        // 1024 old ids (more than an hour before "now"), then 1024 recent ones: no pruning yet at 2048.
        const AgentEvent old = makeEvent(AgentEventKind::workStarted, QStringLiteral("old"), 0);
        store.apply(old);
        for (int i = 1; i < 1024; ++i)
            store.apply(makeEvent(AgentEventKind::workProgressed, QStringLiteral("old"), i));
        for (int i = 0; i < 1024; ++i)
            store.apply(makeEvent(AgentEventKind::workProgressed, QStringLiteral("new"), 3600 + 60 + i));
        QCOMPARE(store.seenEventCount(), 2048);
        // Nothing has been pruned yet, so this id is still known and rejected.
        store.apply(old); // still a duplicate
        QCOMPARE(store.seenEventCount(), 2048);

        // The 2049th id prunes everything recorded more than an hour ago.
        store.apply(makeEvent(AgentEventKind::workProgressed, QStringLiteral("new"), 7000));
        // Pruning goes by event time against the clock: the 1024 old ids go, leaving 1024 recent
        // ones plus this one, 1025.
        QCOMPARE(store.seenEventCount(), 1025);

        // The forgotten id is no duplicate any more; it creates its ended session afresh.
        store.apply(makeEvent(AgentEventKind::sessionEnded, QStringLiteral("old"), 5000));
        AgentEvent again = old;
        store.apply(again);
        QCOMPARE(store.seenEventCount(), 1027);
        bool found = false;
        for (const AgentSession& s : store.snapshot())
            found = found || s.id == QStringLiteral("claudeCode:old");
        QVERIFY(found);
    }

    void pruningKeepsEverythingYoungerThanAnHour() {
        QDateTime now = t0;
        AgentSessionStore store([&] { return now; });
        for (int i = 0; i < 3000; ++i)
            store.apply(makeEvent(AgentEventKind::workProgressed, QStringLiteral("s"), -i % 60));
        QCOMPARE(store.seenEventCount(), 3000);

        // Once those ids are old, a later prune still forgets them all.
        now = t0.addSecs(2 * 3600);
        for (int i = 0; i < 5000 && store.seenEventCount() >= 3000; ++i)
            store.apply(makeEvent(AgentEventKind::workProgressed, QStringLiteral("s"), 7000 + i));
        QVERIFY(store.seenEventCount() < 3000);
    }

    void subscriptionEndsWithReceiver() {
        AgentSessionStore store;
        // Allocated with new so it can be deleted while the store still has a delivery queued for
        // it.
        auto* recorder = new Recorder;
        recorder->subscribeTo(store);
        QCOMPARE(store.subscriberCount(), 1);
        store.apply(makeEvent(AgentEventKind::workStarted));
        delete recorder; // queued snapshots for it are dropped with it
        drain();
        // The count is checked after a drain, once the deleted receiver's subscription has been
        // dropped.
        QCOMPARE(store.subscriberCount(), 0);
        // With no subscriber left, this change has nobody to go to.
        store.apply(makeEvent(AgentEventKind::failed, QStringLiteral("s1"), 1));
        drain();
    }

    // One session goes through a burst applied in one go; a second one starts before the subscriptions. The
    // change subscriber sees every change with the session before and after; the `newest` one only the
    // first snapshot and the last.
    void changesCarryEachTransitionAndNewestSkipsToTheLast() {
        // A fixed clock at t0 + 3 s stamps the answer between the question at 2 and the end at 4.
        AgentSessionStore store([] { return t0.addSecs(3); }); // the time of the answer
        store.apply(makeEvent(AgentEventKind::sessionStarted, QStringLiteral("s0")));
        QObject receiver;
        AgentSessionChanges changes;
        store.subscribeChanges(&receiver, [&](const AgentSessionChanges& c) { changes += c; });
        Recorder newest;
        newest.subscribeTo(store, SnapshotDelivery::newest);
        QCOMPARE(store.subscriberCount(), 2);

        store.apply(makeEvent(AgentEventKind::workStarted, QStringLiteral("s1"), 1));
        store.apply(asking("q1", 2));
        // Ending a session never seen yields no change entry, as the expected list shows.
        store.apply(makeEvent(AgentEventKind::sessionEnded, QStringLiteral("never-seen"), 3));
        store.answer(QStringLiteral("q1"), AgentKind::claudeCode, QStringLiteral("s1"));
        store.apply(makeEvent(AgentEventKind::sessionEnded, QStringLiteral("s1"), 4));
        for (int i = 0; i < 4; ++i)
            drain(); // a delivery, word that it was taken, the next delivery

        // Renders a side of a change as "state/question count", or "-" where the session is
        // absent.
        const auto stateOf = [](const std::optional<AgentSession>& s) {
            return s ? QString(toText(s->state) + QLatin1Char('/') + QString::number(s->questions.size()))
                     : QStringLiteral("-");
        };
        QStringList seen;
        for (const AgentSessionChange& change : std::as_const(changes))
            seen.append(change.id + QLatin1Char(' ') + stateOf(change.before) + QStringLiteral(" -> ") +
                        stateOf(change.after));
        QCOMPARE(seen, (QStringList{
                           QStringLiteral("claudeCode:s0 - -> idle/0"), // there before the subscription
                           QStringLiteral("claudeCode:s1 - -> working/0"),
                           QStringLiteral("claudeCode:s1 working/0 -> needsInput/1"),
                           QStringLiteral("claudeCode:s1 needsInput/1 -> working/0"),
                           QStringLiteral("claudeCode:s1 working/0 -> -"),
                       }));

        // The newest subscriber skips the burst: its initial snapshot holds only s0, and the
        // second equals the final state.
        QCOMPARE(newest.snapshots.size(), 2);
        QCOMPARE(newest.snapshots.first().size(), 1);
        QCOMPARE(newest.last(), store.snapshot());
    }

    void deliversAcrossThreadsInOrder() {
        // The store on a services thread, the subscriber here: every snapshot arrives, in order.
        QThread services;
        services.start();
        // Created with new, so it can be moved to the services thread and deleted there.
        auto* store = new AgentSessionStore;
        store->moveToThread(&services);
        Recorder recorder;
        // The subscription is made on the store's thread and finishes before any event is posted,
        // so the initial snapshot comes first.
        QMetaObject::invokeMethod(
            store, [&] { recorder.subscribeTo(*store); }, Qt::BlockingQueuedConnection);
        for (int i = 0; i < 200; ++i) {
            const AgentEvent e =
                makeEvent(AgentEventKind::workProgressed, QStringLiteral("s%1").arg(i % 5), i);
            // Each apply is queued to the store's thread and runs in posting order.
            QMetaObject::invokeMethod(store, [store, e] { store->apply(e); });
        }
        // 201: the initial snapshot plus one per event, since each has a new id and a later time.
        QVERIFY(QTest::qWaitFor([&] { return recorder.snapshots.size() == 201; }));
        for (int i = 1; i <= 200; ++i)
            QCOMPARE(recorder.snapshots[i].at(0).updatedAt, t0.addSecs(i - 1));
        QMetaObject::invokeMethod(
            store, [store] { delete store; }, Qt::BlockingQueuedConnection);
        services.quit();
        services.wait();
    }
};

QTEST_GUILESS_MAIN(TestAgentSessionStore)
#include "test_agent_session_store.moc"
