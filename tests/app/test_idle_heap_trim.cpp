// SPDX-License-Identifier: MIT
#include "app/idle_heap_trim.h"
#include "support/manual_timers.h"

#include <QTest>

using namespace quorrel;
using namespace std::chrono_literals;

class TestIdleHeapTrim : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void trimsOnceAfterEachBurst() {
        int trims = 0;
        ManualTimers timers;
        IdleHeapTrim trim(
            20ms, [&] { ++trims; }, timers);

        // Nothing happened: nothing to give back, and no timer wakes the process.
        QCOMPARE(timers.running(), 0);
        timers.advance(1h);
        QCOMPARE(trims, 0);

        for (int i = 0; i < 1000; ++i)
            trim.noteActivity();
        QCOMPARE(timers.running(), 1);
        // The burst went on after the first period started: that period ends in a second one.
        timers.advance(20ms);
        QCOMPARE(trims, 0);
        QCOMPARE(timers.running(), 1);
        timers.advance(19ms);
        QCOMPARE(trims, 0);
        timers.advance(1ms);
        QCOMPARE(trims, 1);
        QCOMPARE(timers.running(), 0);
        timers.advance(1h);
        QCOMPARE(trims, 1);

        // A single change: one period.
        trim.noteActivity();
        timers.advance(20ms);
        QCOMPARE(trims, 2);
    }

    void activityDuringTheQuietPeriodPostponesTheTrim() {
        int trims = 0;
        ManualTimers timers;
        IdleHeapTrim trim(
            1000ms, [&] { ++trims; }, timers);
        trim.noteActivity();
        // The period ends while activity noted after its start is pending: it only starts over.
        timers.advance(50ms);
        trim.noteActivity();
        timers.advance(950ms);
        QCOMPARE(trims, 0);
        QCOMPARE(timers.running(), 1);
        timers.advance(999ms);
        QCOMPARE(trims, 0);
        timers.advance(1ms);
        QCOMPARE(trims, 1);
    }

    void releasingTheHeapReturnsFreedPages() {
        // A burst of small blocks, all but a few freed: the rest of their pages go back to the system.
        std::vector<void*> blocks;
        for (int i = 0; i < 200000; ++i)
            blocks.push_back(::malloc(100));
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (i % 20000 != 0)
                ::free(blocks[i]);
        }
        const qint64 before = residentKiB();
        IdleHeapTrim::releaseFreeHeap();
        const qint64 after = residentKiB();
        for (size_t i = 0; i < blocks.size(); i += 20000)
            ::free(blocks[i]);
        QVERIFY2(before - after > 5000,
                 qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(after)));
    }

private:
    static qint64 residentKiB() {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
        return -1;
    }
};

QTEST_GUILESS_MAIN(TestIdleHeapTrim)
#include "test_idle_heap_trim.moc"
