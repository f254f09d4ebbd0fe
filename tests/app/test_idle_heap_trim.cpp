// SPDX-License-Identifier: MIT
#include "app/idle_heap_trim.h"

#include <QTest>

using namespace quorrel;
using namespace std::chrono_literals;

class TestIdleHeapTrim : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void trimsOnceAfterEachBurst() {
        int trims = 0;
        IdleHeapTrim trim(20ms, [&] { ++trims; });

        // Nothing happened: nothing to give back, and no timer wakes the process.
        QTest::qWait(100);
        QCOMPARE(trims, 0);

        for (int i = 0; i < 1000; ++i)
            trim.noteActivity();
        QTRY_COMPARE_WITH_TIMEOUT(trims, 1, 5000);
        QTest::qWait(100);
        QCOMPARE(trims, 1);

        trim.noteActivity();
        QTRY_COMPARE_WITH_TIMEOUT(trims, 2, 5000);
    }

    void activityDuringTheQuietPeriodPostponesTheTrim() {
        int trims = 0;
        IdleHeapTrim trim(1000ms, [&] { ++trims; });
        trim.noteActivity();
        // The timer ends while activity noted after its start is pending: it only starts over. (The margins
        // are wide so that a busy machine does not matter.)
        QTest::qWait(50);
        trim.noteActivity();
        QTest::qWait(1200);
        QCOMPARE(trims, 0);
        QTRY_COMPARE_WITH_TIMEOUT(trims, 1, 5000);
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
