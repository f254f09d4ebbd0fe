// SPDX-License-Identifier: MIT
#include "model/subscriber_list.h"

#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <memory>

using namespace quorrel;

Q_DECLARE_METATYPE(quorrel::SnapshotDelivery)

namespace {

// A receiver on its own thread whose first delivery blocks until released: a subscriber that has fallen
// behind while the publisher goes on.
class SlowReceiver {
public:
    SlowReceiver() {
        m_object.moveToThread(&m_thread);
        m_thread.start();
    }
    ~SlowReceiver() {
        m_release.release(1000);
        m_thread.quit();
        m_thread.wait();
    }

    QObject* object() { return &m_object; }
    std::function<void(const int&)> callback() {
        return [this](const int& value) {
            bool first = false;
            {
                QMutexLocker lock(&m_mutex);
                first = m_received.isEmpty();
                m_received.append(value);
            }
            if (first) {
                m_entered.release();
                m_release.acquire();
            }
        };
    }
    void waitInFirstDelivery() { m_entered.acquire(); }
    void release() { m_release.release(); }
    QList<int> received() const {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }

private:
    QThread m_thread;
    QObject m_object;
    QSemaphore m_entered;
    QSemaphore m_release;
    mutable QMutex m_mutex;
    QList<int> m_received;
};

} // namespace

class TestSubscriberList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // While the receiver is stuck in its first delivery the publisher publishes 1..100. `every` then gets
    // them all in order; `newest` gets only 100, and the publisher made the current snapshot once for it
    // (lazily published) rather than once per publication. A last publication (1000) arrives after either,
    // so nothing else was on its way.
    void slowSubscriberGetsEveryOrOnlyTheNewest_data() {
        QTest::addColumn<SnapshotDelivery>("delivery");
        QTest::addColumn<bool>("lazy"); // publish() from the source, or publish(value)
        QTest::addColumn<QList<int>>("expected");
        QTest::addColumn<int>("sourceCalls"); // before the last publication

        QList<int> all{0};
        for (int i = 1; i <= 100; ++i)
            all.append(i);
        QTest::newRow("every, from the source") << SnapshotDelivery::every << true << all << 101;
        QTest::newRow("every, given values") << SnapshotDelivery::every << false << all << 1;
        QTest::newRow("newest, from the source")
            << SnapshotDelivery::newest << true << QList<int>{0, 100} << 2;
        QTest::newRow("newest, given values") << SnapshotDelivery::newest << false << QList<int>{0, 100} << 1;
    }
    void slowSubscriberGetsEveryOrOnlyTheNewest() {
        QFETCH(SnapshotDelivery, delivery);
        QFETCH(bool, lazy);
        QFETCH(QList<int>, expected);
        QFETCH(int, sourceCalls);

        QObject owner;
        int current = 0;
        int calls = 0;
        SubscriberList<int> list(&owner, [&] {
            ++calls;
            return current;
        });
        SlowReceiver receiver;
        list.subscribe(receiver.object(), receiver.callback(), delivery);
        receiver.waitInFirstDelivery();
        for (current = 1; current <= 100; ++current) {
            if (lazy)
                list.publish();
            else
                list.publish(current);
        }
        current = 100;
        receiver.release();
        QTRY_COMPARE(receiver.received(), expected);
        QCOMPARE(calls, sourceCalls);

        current = 1000;
        lazy ? list.publish() : list.publish(current);
        expected.append(1000);
        QTRY_COMPARE(receiver.received(), expected);
    }

    // A `newest` subscriber gone while its delivery is on its way, or a list gone before its owner, leaves
    // nothing behind that runs later.
    void endingWhileADeliveryIsOnItsWay_data() {
        QTest::addColumn<bool>("destroyList");
        QTest::newRow("list reset, owner stays") << true;
        QTest::newRow("subscription cancelled") << false;
    }
    void endingWhileADeliveryIsOnItsWay() {
        QFETCH(bool, destroyList);
        QObject owner;
        QObject receiver;
        int current = 0;
        QList<int> received;
        auto list = std::make_unique<SubscriberList<int>>(&owner, [&] { return current; });
        const QUuid id = list->subscribe(
            &receiver, [&](const int& value) { received.append(value); }, SnapshotDelivery::newest);
        current = 7;
        list->publish(); // folded: the first delivery is still queued
        if (destroyList)
            list.reset();
        else
            list->cancel(id);
        // The queued delivery still runs; the word that it was taken finds nobody to deliver 7.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(received, QList<int>{0});
    }
};

QTEST_GUILESS_MAIN(TestSubscriberList)
#include "test_subscriber_list.moc"
