// SPDX-License-Identifier: MIT
#include "model/seen_event_ids.h"

#include <QTest>

using namespace quorrel;

namespace {

const QDateTime t0(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);

QList<QUuid> freshIDs(int count) {
    QList<QUuid> ids;
    ids.reserve(count);
    for (int i = 0; i < count; ++i)
        ids.append(QUuid::createUuid());
    return ids;
}

} // namespace

class TestSeenEventIDs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keepsEveryIdThroughGrowth() {
        SeenEventIDs seen;
        const QList<QUuid> ids = freshIDs(20000); // the table doubles nine times on the way
        for (qsizetype i = 0; i < ids.size(); ++i) {
            QVERIFY(seen.insert(ids.at(i), t0));
            // Also while a growth's ids are still moving over: older ids stay seen, wherever they are.
            QVERIFY(seen.contains(ids.at(i / 2)));
            QVERIFY(!seen.insert(ids.at(i / 3), t0));
        }
        QCOMPARE(seen.size(), 20000);
        for (const QUuid& id : ids) {
            QVERIFY(seen.contains(id));
            QVERIFY(!seen.insert(id, t0.addSecs(10)));
        }
        QCOMPARE(seen.size(), 20000);
        for (const QUuid& id : freshIDs(20000))
            QVERIFY(!seen.contains(id));
    }

    void nilIdIsAnIdLikeAnyOther() {
        SeenEventIDs seen;
        QVERIFY(!seen.contains(QUuid()));
        QVERIFY(seen.insert(QUuid(), t0));
        QVERIFY(seen.contains(QUuid()));
        QVERIFY(!seen.insert(QUuid(), t0));
        QCOMPARE(seen.size(), 1);
        seen.removeNotAfter(t0.addSecs(-1));
        QVERIFY(seen.contains(QUuid()));
        seen.removeNotAfter(t0);
        QVERIFY(!seen.contains(QUuid()));
        QCOMPARE(seen.size(), 0);
    }

    void removesExactlyWhatIsNotAfterTheCutoff_data() {
        QTest::addColumn<qint64>("offsetMsecs"); // recorded time relative to the cutoff
        QTest::addColumn<bool>("kept");
        QTest::newRow("an hour before") << qint64(-3600 * 1000) << false;
        QTest::newRow("a second before") << qint64(-1000) << false;
        QTest::newRow("a millisecond before") << qint64(-1) << false;
        QTest::newRow("at the cutoff") << qint64(0) << false;
        QTest::newRow("a millisecond after") << qint64(1) << true;
        QTest::newRow("a second after") << qint64(1000) << true;
        QTest::newRow("before 1970") << qint64(-t0.toMSecsSinceEpoch() - 5000) << false;
    }

    void removesExactlyWhatIsNotAfterTheCutoff() {
        QFETCH(qint64, offsetMsecs);
        QFETCH(bool, kept);
        // The probed id sits among thousands of others, half of them forgotten, so that the survivors'
        // probe runs are rebuilt around the emptied slots.
        SeenEventIDs seen;
        const QList<QUuid> old = freshIDs(3000);
        const QList<QUuid> recent = freshIDs(3000);
        const QUuid probed = QUuid::createUuid();
        for (int i = 0; i < 3000; ++i) {
            seen.insert(old[i], t0.addSecs(-7200));
            seen.insert(recent[i], t0.addSecs(60));
        }
        seen.insert(probed, t0.addMSecs(offsetMsecs));

        seen.removeNotAfter(t0);
        QCOMPARE(seen.contains(probed), kept);
        QCOMPARE(seen.size(), 3000 + (kept ? 1 : 0));
        for (int i = 0; i < 3000; ++i) {
            QVERIFY(seen.contains(recent[i]));
            QVERIFY(!seen.contains(old[i]));
        }
        // A forgotten id is new again.
        QVERIFY(seen.insert(old.first(), t0));
    }

    // Times far apart (more than two bytes of minutes reach, so the table's base moves, also in the middle of
    // a growth) or far back: an id is never forgotten before its time, and forgotten once it is old enough.
    void neverForgetsEarlyAcrossMonths_data() {
        QTest::addColumn<qint64>("laterMinutes"); // the probed and the later ids' time after the earlier ids'
        QTest::newRow("an hour later") << qint64(60);
        QTest::newRow("a month later") << qint64(30 * 24 * 60);
        QTest::newRow("three months later") << qint64(90 * 24 * 60);
        QTest::newRow("twenty years later") << qint64(20 * 365 * 24 * 60);
        QTest::newRow("three months earlier") << qint64(-90 * 24 * 60);
    }

    void neverForgetsEarlyAcrossMonths() {
        QFETCH(qint64, laterMinutes);
        SeenEventIDs seen;
        const QList<QUuid> earlier = freshIDs(3000);
        const QList<QUuid> later = freshIDs(3000);
        const QUuid probed = QUuid::createUuid();
        const QDateTime probedAt = t0.addSecs(laterMinutes * 60).addMSecs(1);
        for (const QUuid& id : earlier)
            QVERIFY(seen.insert(id, t0));
        QVERIFY(seen.insert(probed, probedAt));
        for (const QUuid& id : later)
            QVERIFY(seen.insert(id, probedAt));
        QCOMPARE(seen.size(), 6001);

        seen.removeNotAfter(probedAt.addMSecs(-1));
        QVERIFY(seen.contains(probed));
        QVERIFY(!seen.insert(probed, probedAt));
        for (const QUuid& id : later)
            QVERIFY(seen.contains(id));
        if (laterMinutes > 0) {
            QCOMPARE(seen.size(), 3001);
            for (const QUuid& id : earlier)
                QVERIFY(!seen.contains(id));
        }

        seen.removeNotAfter(std::max(t0, probedAt).addSecs(60));
        QCOMPARE(seen.size(), 0);
        QVERIFY(!seen.contains(probed));
    }

    void shrinksAfterForgetting() {
        SeenEventIDs seen;
        for (const QUuid& id : freshIDs(50000))
            seen.insert(id, t0);
        const size_t full = seen.capacityBytes();
        seen.insert(QUuid::createUuid(), t0.addSecs(10));
        seen.removeNotAfter(t0);
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.capacityBytes() * 100 < full, "the table keeps its old size");
    }
};

QTEST_GUILESS_MAIN(TestSeenEventIDs)
#include "test_seen_event_ids.moc"
