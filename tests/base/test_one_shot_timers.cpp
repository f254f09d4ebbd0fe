// SPDX-License-Identifier: MIT
#include "base/one_shot_timers.h"

#include <QTest>
#include <QTimer>
#include <memory>

using namespace quorrel;
using namespace std::chrono_literals;

// The real timers: what the injected ones stand for in every other test.
class TestOneShotTimers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firesOnceOnTheNextTurnAtTheEarliest() {
        QObject context;
        int fired = 0;
        const std::unique_ptr<OneShotTimers::Timer> timer = qtTimers().start(&context, 0ms, [&] { ++fired; });
        QCOMPARE(fired, 0); // never inside start()
        QTRY_COMPARE(fired, 1);
        QCOMPARE(context.findChildren<QTimer*>().size(), 1);
        QVERIFY(!context.findChild<QTimer*>()->isActive()); // single shot: nothing more can come
        QCOMPARE(context.findChild<QTimer*>()->timerType(), Qt::PreciseTimer);
    }

    // A stopped timer's QTimer is gone, not merely ignored; stopping it from its own callback is safe.
    void destroyingTheTimerStopsIt() {
        QObject context;
        std::unique_ptr<OneShotTimers::Timer> timer = qtTimers().start(&context, 1h, [] {});
        QCOMPARE(context.findChildren<QTimer*>().size(), 1);
        QVERIFY(context.findChild<QTimer*>()->isActive());
        timer.reset();
        QVERIFY(!context.findChild<QTimer*>()->isActive());
        QTRY_COMPARE(context.findChildren<QTimer*>().size(), 0);

        int fired = 0;
        timer = qtTimers().start(&context, 0ms, [&] {
            ++fired;
            timer.reset();
        });
        QTRY_COMPARE(fired, 1);
        QVERIFY(!timer);
        QTRY_COMPARE(context.findChildren<QTimer*>().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestOneShotTimers)
#include "test_one_shot_timers.moc"
