// SPDX-License-Identifier: MIT
#include "model/silence_deadlines.h"

#include <QTest>

using namespace quorrel;

class TestSilenceDeadlines : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Deadlines: each silent key is reported once, in order, activity postpones it, removal cancels it.
    void silentKeysAreReportedOnce() {
        QStringList expired;
        SilenceDeadlines deadlines(std::chrono::milliseconds(60),
                                   [&](const QString& key) { expired.append(key); });
        deadlines.noteActivity(QStringLiteral("a"));
        deadlines.noteActivity(QStringLiteral("b"));
        deadlines.noteActivity(QStringLiteral("gone"));
        deadlines.remove(QStringLiteral("gone"));
        QTRY_COMPARE(expired.size(), 2);
        QVERIFY(expired.contains(QStringLiteral("a")) && expired.contains(QStringLiteral("b")));
        QCOMPARE(deadlines.size(), 0);
        // Kept alive by activity, "kept" outlasts "quiet", which was noted after it.
        deadlines.noteActivity(QStringLiteral("kept"));
        deadlines.noteActivity(QStringLiteral("quiet"));
        expired.clear();
        for (int round = 0; round < 4000 && !expired.contains(QStringLiteral("quiet")); ++round) {
            deadlines.noteActivity(QStringLiteral("kept"));
            QTest::qWait(5);
        }
        QCOMPARE(expired, QStringList{QStringLiteral("quiet")});
        QVERIFY(deadlines.contains(QStringLiteral("kept")));
        QTRY_COMPARE(expired.size(), 2);
        QCOMPARE(expired.last(), QStringLiteral("kept"));
    }
};

QTEST_GUILESS_MAIN(TestSilenceDeadlines)
#include "test_silence_deadlines.moc"
