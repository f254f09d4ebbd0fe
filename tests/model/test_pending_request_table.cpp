// SPDX-License-Identifier: MIT
#include "model/pending_request_table.h"
#include "support/manual_timers.h"

#include <QTest>
#include <memory>

using namespace quorrel;
using namespace std::chrono_literals;
using Ending = PendingRequestEnding;

namespace {

// A registration's payload: key names it in the table and group lets the endWhere predicates pick
// it; the defaulted equality lets QCOMPARE check the items that end and endWhere hand back.
struct Item {
    QString key;
    QString group;

    friend bool operator==(const Item&, const Item&) = default;
};

using Table = PendingRequestTable<Item>;

// Long enough that it never fires during a test.
constexpr auto longTimeout = 1h;

// One reply as the callback saw it; stillInTable records whether the table still held the key
// while replying, so a test can require removal before the reply.
struct Ended {
    QString key;
    PendingRequestOutcome outcome;
    bool stillInTable = false;
};

// A table with its owner, recording every reply and every publication.
struct Harness {
    // The table goes first: its destruction still replies into `ended`.
    QObject owner;
    // Handed to the table so the test moves time itself with advance and counts live timers with
    // running, as the timeout and abandon cases do.
    ManualTimers timers;
    QList<Ended> ended;
    QObject receiver;
    // Held by a shared pointer captured by copy into the subscriber, so the publications do not
    // depend on the harness's address.
    std::shared_ptr<QList<QStringList>> published = std::make_shared<QList<QStringList>>();
    // Optional so a test can destroy the table with reset while the harness, its reply list and
    // its timers stay alive.
    std::optional<Table> table{std::in_place, &owner, &timers};

    Harness() {
        // Every snapshot is recorded as its list of keys; the first arrives for the subscription
        // itself, which publishesOncePerChange counts as one.
        table->subscribe(
            &receiver,
            [published = published](const Table::Snapshot& snapshot) {
                QStringList keys;
                for (const Item& item : snapshot)
                    keys.append(item.key);
                published->append(keys);
            },
            SnapshotDelivery::every);
    }

    void add(const QString& key, const QString& group = QStringLiteral("g"),
             std::chrono::milliseconds timeout = longTimeout) {
        // The reply asks contains only while the optional is engaged, so replies arriving after a
        // reset do not touch an empty table.
        table->registerAndWait(key, Item{key, group}, timeout,
                               [this](const Item& item, const PendingRequestOutcome& outcome) {
                                   ended.append(Ended{item.key, outcome, table && table->contains(item.key)});
                               });
    }

    // Replies for one key in the order they arrived, so a count of one proves the registration was
    // answered once.
    QList<Ended> endedFor(const QString& key) const {
        QList<Ended> result;
        for (const Ended& entry : ended) {
            if (entry.key == key)
                result.append(entry);
        }
        return result;
    }

    // Empty once the table has been reset, so checks after a destruction still work.
    QStringList pendingKeys() const {
        QStringList keys;
        if (table) {
            for (const Item& item : table->pendingRequests())
                keys.append(item.key);
        }
        return keys;
    }

    // Delivers the queued publications.
    const QList<QStringList>& settled() const {
        // Publications arrive as posted events, so nothing shows up in the list until they are
        // delivered here; the returned reference keeps growing with later calls.
        QCoreApplication::sendPostedEvents();
        return *published;
    }
};

// One enumerator per way a registration can end; each row of everyEndingRepliesOnce picks one.
enum class Way { answer, cancel, withdraw, endWhere, replace, timeout, shutdown, destroy };

// Sent with the answered ending and expected back unchanged in the reply.
const AnswerMap someAnswers{{QStringLiteral("q"), {QStringLiteral("yes")}}};

} // namespace

class TestPendingRequestTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyEndingRepliesOnce_data();
    void everyEndingRepliesOnce();
    void snapshotsKeepTheOrderOfArrival();
    void publishesOncePerChange();
    void registrationDuringTheRepliesOfTheEndIsAnsweredToo();
    void abandonDropsReplies();
};

// Only shutdown and destruction end every registration, so only those rows expect the unrelated
// "other" registration to be answered as well.
void TestPendingRequestTable::everyEndingRepliesOnce_data() {
    QTest::addColumn<Way>("way");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("endsTheOtherToo");

    QTest::newRow("answered") << Way::answer << Ending::answered << false;
    QTest::newRow("cancelled") << Way::cancel << Ending::cancelled << false;
    QTest::newRow("withdrawn") << Way::withdraw << Ending::withdrawn << false;
    QTest::newRow("ended with its group") << Way::endWhere << Ending::cancelled << false;
    QTest::newRow("replaced") << Way::replace << Ending::replaced << false;
    QTest::newRow("timed out") << Way::timeout << Ending::timedOut << false;
    QTest::newRow("shut down") << Way::shutdown << Ending::shutDown << true;
    QTest::newRow("destroyed while waiting") << Way::destroy << Ending::shutDown << true;
}

void TestPendingRequestTable::everyEndingRepliesOnce() {
    QFETCH(Way, way);
    QFETCH(Ending, ending);
    QFETCH(bool, endsTheOtherToo);

    Harness harness;
    const QString key = QStringLiteral("k");
    // The timeout row registers with 0ms so that advancing by 0ms is enough to fire it.
    harness.add(key, QStringLiteral("mine"), way == Way::timeout ? 0ms : longTimeout);
    // A second registration in another group, which every ending but shutdown and destruction must
    // leave alone.
    harness.add(QStringLiteral("other"), QStringLiteral("theirs"));

    switch (way) {
    case Way::answer: {
        // end hands back the removed item, here with its group "mine".
        const std::optional<Item> item = harness.table->end(key, {Ending::answered, someAnswers});
        QCOMPARE(item, std::optional<Item>(Item{key, QStringLiteral("mine")}));
        break;
    }
    case Way::cancel:
        QVERIFY(harness.table->end(key, {Ending::cancelled, std::nullopt}));
        break;
    case Way::withdraw:
        QVERIFY(harness.table->end(key, {Ending::withdrawn, std::nullopt}));
        break;
    case Way::endWhere: {
        const QList<Item> items = harness.table->endWhere(
            [](const Item& item) { return item.group == QStringLiteral("mine"); }, Ending::cancelled);
        // The predicate matches only the group "mine", so only "k" ends and "other" stays.
        QCOMPARE(items, (QList<Item>{Item{key, QStringLiteral("mine")}}));
        break;
    }
    case Way::replace:
        // Registering the same key again ends the first registration with replaced; the newer one
        // still waits under "k".
        harness.add(key, QStringLiteral("newer"));
        break;
    case Way::timeout:
        QVERIFY(harness.endedFor(key).isEmpty()); // not inside registerAndWait
        harness.timers.advance(0ms);
        break;
    case Way::shutdown:
        harness.table->shutdown();
        break;
    case Way::destroy:
        // Destroying the table while both wait answers each of them with shutDown.
        harness.table.reset();
        break;
    }

    const QList<Ended> replies = harness.endedFor(key);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies[0].outcome.ending, ending);
    QCOMPARE(replies[0].outcome.answers,
             ending == Ending::answered ? std::optional<AnswerMap>(someAnswers) : std::nullopt);
    // Only a withdrawn request expects no response.
    QCOMPARE(replies[0].outcome.expectsResponse(), ending != Ending::withdrawn);
    // After a replacement the newer registration holds the key, so contains is still true during
    // the reply.
    if (way != Way::replace)
        QVERIFY(!replies[0].stillInTable);
    QCOMPARE(harness.endedFor(QStringLiteral("other")).size(), endsTheOtherToo ? 1 : 0);

    // Whatever comes after reaches only what still waits, never the ended registration again.
    if (harness.table) {
        // After a replacement this answers the newer registration, giving "k" its second reply; in
        // every other row "k" is gone and neither call replies.
        harness.table->end(key, {Ending::answered, someAnswers});
        harness.table->end(key, {Ending::cancelled, std::nullopt});
        harness.table->shutdown();
    }
    QCOMPARE(harness.endedFor(key).size(), way == Way::replace ? 2 : 1);
    // "other" gets exactly one reply in every row: from the shutdown above, or from the ending
    // under test when that ended everything.
    QCOMPARE(harness.endedFor(QStringLiteral("other")).size(), 1);
}

// Whoever shows the list puts a newcomer after the others: request ids (random for Claude Code) say nothing
// about when a request came.
void TestPendingRequestTable::snapshotsKeepTheOrderOfArrival() {
    // The keys are chosen so that sorting them, whether as text or by number, gives an order other
    // than arrival.
    Harness harness;
    for (const QString& key : {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("n:12"),
                               QStringLiteral("B"), QStringLiteral("n:3"), QStringLiteral("a0")})
        harness.add(key);
    // Registered again under its key, a request is a newcomer too.
    harness.add(QStringLiteral("a"), QStringLiteral("again"));

    // "a" sits last because registering it again made it a newcomer.
    const QStringList arrived{QStringLiteral("b"),   QStringLiteral("n:12"), QStringLiteral("B"),
                              QStringLiteral("n:3"), QStringLiteral("a0"),   QStringLiteral("a")};
    QCOMPARE(harness.pendingKeys(), arrived);
    const QList<QStringList>& published = harness.settled();
    // 8 = 1 at subscription + 6 registrations + 1 replacement.
    QCOMPARE(published.size(), 8);
    // The fourth publication follows the third registration, when "a" still sat in its first
    // place.
    QCOMPARE(published[3], (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("n:12")}));
    QCOMPARE(published.last(), arrived);

    // Ending several at once returns them in the same order, and replies in it.
    harness.ended.clear();
    // Ending everything at once, so order is the only thing left to check.
    const QList<Item> ended = harness.table->endWhere([](const Item&) { return true; }, Ending::cancelled);
    QStringList endedKeys;
    for (const Item& item : ended)
        endedKeys.append(item.key);
    QCOMPARE(endedKeys, arrived);
    QStringList replyOrder;
    for (const Ended& entry : std::as_const(harness.ended))
        replyOrder.append(entry.key);
    QCOMPARE(replyOrder, arrived);
}

void TestPendingRequestTable::publishesOncePerChange() {
    Harness harness;
    // Before any registration, the only publication is the one made at subscription.
    QCOMPARE(harness.settled().size(), 1); // the list at subscription
    harness.add(QStringLiteral("a"), QStringLiteral("x"));
    harness.add(QStringLiteral("b"), QStringLiteral("x"));
    harness.add(QStringLiteral("c"), QStringLiteral("y"));
    // 4 = 1 at subscription + 3 registrations.
    QCOMPARE(harness.settled().size(), 4);

    // A replacement is one change, and nothing that ends nothing is one.
    harness.add(QStringLiteral("a"), QStringLiteral("x"));
    QCOMPARE(harness.settled().size(), 5);
    QVERIFY(!harness.table->end(QStringLiteral("missing"), {Ending::cancelled, std::nullopt}));
    QVERIFY(
        harness.table
            ->endWhere([](const Item& item) { return item.group == QStringLiteral("z"); }, Ending::cancelled)
            .isEmpty());
    // The miss and the empty endWhere left the count unchanged.
    QCOMPARE(harness.settled().size(), 5);

    // A whole group ends in one change; a shutdown publishes even when nothing waits.
    QCOMPARE(
        harness.table
            ->endWhere([](const Item& item) { return item.group == QStringLiteral("x"); }, Ending::cancelled)
            .size(),
        2);
    // Two registrations ended, one publication.
    QCOMPARE(harness.settled().size(), 6);
    QCOMPARE(harness.settled().last(), QStringList{QStringLiteral("c")});
    harness.table->shutdown();
    harness.table->shutdown();
    // Two shutdowns on an already empty table still publish twice, each an empty list.
    QCOMPARE(harness.settled().size(), 8);
    QCOMPARE(harness.settled().last(), QStringList());
}

void TestPendingRequestTable::registrationDuringTheRepliesOfTheEndIsAnsweredToo() {
    QObject owner;
    // Built without timers and without a harness, so the callbacks capture the table itself.
    auto table = std::make_unique<Table>(&owner);
    QList<Ending> endings;
    table->registerAndWait(QStringLiteral("a"), Item{QStringLiteral("a"), {}}, longTimeout,
                           [&](const Item&, const PendingRequestOutcome& outcome) {
                               endings.append(outcome.ending);
                               // Registers "b" from inside the reply to "a", while the shutdown is
                               // still replying.
                               table->registerAndWait(QStringLiteral("b"), Item{QStringLiteral("b"), {}},
                                                      longTimeout,
                                                      [&](const Item&, const PendingRequestOutcome& second) {
                                                          endings.append(second.ending);
                                                      });
                           });

    // After a shutdown the new registration waits; a destruction answers it as well.
    table->shutdown();
    // Only "a" was answered; "b" arrived after the shutdown had taken its registrations.
    QCOMPARE(endings, QList<Ending>{Ending::shutDown});
    QVERIFY(table->contains(QStringLiteral("b")));
    table.reset();
    // Destroying the table answers "b" too, so no registration goes without a reply.
    QCOMPARE(endings, (QList<Ending>{Ending::shutDown, Ending::shutDown}));
}

void TestPendingRequestTable::abandonDropsReplies() {
    Harness harness;
    // A zero timeout that would fire on the next advance unless abandon stops its timer.
    harness.add(QStringLiteral("a"), QStringLiteral("g"), 0ms);
    harness.add(QStringLiteral("b"));
    // Ends everything without replying.
    harness.table->abandon();
    QVERIFY(harness.pendingKeys().isEmpty());
    // Its timers are gone with it, not merely ignored.
    QCOMPARE(harness.timers.running(), 0);
    harness.table.reset();
    harness.timers.advance(longTimeout); // past the zero timeout
    // No reply came from abandon, from the destruction, or from the timer.
    QVERIFY(harness.ended.isEmpty());
}

QTEST_GUILESS_MAIN(TestPendingRequestTable)
#include "test_pending_request_table.moc"
