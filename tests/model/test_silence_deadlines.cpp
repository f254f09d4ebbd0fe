// SPDX-License-Identifier: MIT
#include "model/silence_deadlines.h"

#include "support/manual_timers.h"

#include <QTest>

using namespace quorrel;
using namespace std::chrono_literals;

class TestSilenceDeadlines : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Deadlines: each silent key is reported once, in order, activity postpones it, removal cancels it.
    void silentKeysAreReportedOnce() {
        ManualTimers timers;
        const MonotonicClock clock = [&timers] {
            return std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(timers.now()));
        };
        QStringList expired;
        SilenceDeadlines deadlines(
            60ms, [&](const QString& key) { expired.append(key); }, nullptr, clock, &timers);
        deadlines.noteActivity(QStringLiteral("a"));
        deadlines.noteActivity(QStringLiteral("b"));
        deadlines.noteActivity(QStringLiteral("gone"));
        deadlines.remove(QStringLiteral("gone"));
        timers.advance(59ms);
        QVERIFY(expired.isEmpty());
        timers.advance(1ms);
        QCOMPARE(expired, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(deadlines.size(), 0);
        QCOMPARE(timers.running(), 0); // nothing is due: no timer
        // Kept alive by activity, "kept" outlasts "quiet", which was noted after it.
        deadlines.noteActivity(QStringLiteral("kept"));
        deadlines.noteActivity(QStringLiteral("quiet"));
        expired.clear();
        for (int round = 0; round < 20; ++round) {
            deadlines.noteActivity(QStringLiteral("kept"));
            timers.advance(5ms);
        }
        QCOMPARE(expired, QStringList{QStringLiteral("quiet")});
        QVERIFY(deadlines.contains(QStringLiteral("kept")));
        QCOMPARE(timers.running(), 1); // one timer, however many deadlines
        timers.advance(54ms);          // "kept" was last active 5 ms ago
        QCOMPARE(expired.size(), 1);
        timers.advance(1ms);
        QCOMPARE(expired.last(), QStringLiteral("kept"));
    }
};

QTEST_GUILESS_MAIN(TestSilenceDeadlines)
#include "test_silence_deadlines.moc"
