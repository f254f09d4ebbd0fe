// SPDX-License-Identifier: MIT
#include "model/agent_process_watch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace quorrel;

namespace {

// A child that runs until it is killed.
std::unique_ptr<QProcess> startSleeper() {
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    if (!process->waitForStarted())
        return nullptr;
    return process;
}

} // namespace

class TestAgentProcessWatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exitIsReported_data() {
        QTest::addColumn<bool>("pidfd");
        QTest::newRow("pidfd") << true;
        QTest::newRow("proc, rechecked") << false;
    }
    void exitIsReported() {
        QFETCH(bool, pidfd);
        AgentProcessWatch watch(pidfd);
        QList<qint32> exited;
        watch.setExitedCallback([&](qint32 pid) { exited.append(pid); });
        auto alive = startSleeper();
        auto dying = startSleeper();
        QVERIFY(alive && dying);
        const auto alivePid = qint32(alive->processId());
        const auto dyingPid = qint32(dying->processId());
        watch.watch(alivePid);
        watch.watch(dyingPid);
        watch.watch(dyingPid); // once is enough
        QCOMPARE(watch.watchedCount(), 2);
        QCOMPARE(watch.pidfdCount(), pidfd ? 2 : 0);

        ::kill(pid_t(dyingPid), SIGKILL);
        QVERIFY(dying->waitForFinished());
        if (!pidfd)
            watch.recheck();
        QTRY_COMPARE(exited, QList<qint32>{dyingPid});
        QCOMPARE(watch.watchedCount(), 1);

        watch.unwatch(alivePid);
        ::kill(pid_t(alivePid), SIGKILL);
        QVERIFY(alive->waitForFinished());
        watch.recheck();
        QTest::qWait(50); // an exit that would be reported is queued; nothing may come for the unwatched one
        QCOMPARE(exited, QList<qint32>{dyingPid});
    }

    // A pid that is gone before it is watched is reported, after watch() has returned.
    void goneBeforeWatchedIsReported() {
        AgentProcessWatch watch;
        QList<qint32> exited;
        watch.setExitedCallback([&](qint32 pid) { exited.append(pid); });
        auto dead = startSleeper();
        QVERIFY(dead);
        const auto pid = qint32(dead->processId());
        dead->kill();
        QVERIFY(dead->waitForFinished());
        watch.watch(pid);
        QVERIFY(exited.isEmpty());
        QTRY_COMPARE(exited, QList<qint32>{pid});
    }

    // Without pidfd, a pid now held by a later process (another start time) is the old process gone.
    void reusedPidIsNotTheSameProcess() {
        QTemporaryDir proc;
        const QString folder = proc.filePath(QStringLiteral("4242"));
        QVERIFY(QDir().mkpath(folder));
        auto write = [&](const char* name, const QByteArray& text) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        };
        const QByteArray head = "4242 (claude) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
        write("stat", head + "1000 1\n");
        write("status", "Uid:\t0\t0\t0\t0\n");
        AgentProcessWatch watch(false, proc.path());
        QList<qint32> exited;
        watch.setExitedCallback([&](qint32 pid) { exited.append(pid); });
        watch.watch(4242);
        watch.recheck();
        QTest::qWait(10);
        QVERIFY(exited.isEmpty());
        write("stat", head + "2000 1\n");
        watch.recheck();
        QCOMPARE(exited, QList<qint32>{4242});
    }
};

QTEST_GUILESS_MAIN(TestAgentProcessWatch)
#include "test_agent_process_watch.moc"
