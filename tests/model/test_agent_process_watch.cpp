// SPDX-License-Identifier: MIT
#include "model/agent_process_watch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace quorrel;

namespace {

// Runs every event that is ready now, and those they queue in turn, without waiting for any to come.
void runReadyEvents() {
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
}

// A child that runs until it is killed.
std::unique_ptr<QProcess> startSleeper() {
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    if (!process->waitForStarted())
        return nullptr;
    return process;
}

// While it lives, this process can open no descriptor at all (EMFILE): the soft limit is lowered to the
// lowest free descriptor number.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            return;
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe < 0)
            return;
        ::close(probe);
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(probe);
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorsExhausted() {
        if (m_lowered)
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

    bool active() const {
        if (!m_lowered)
            return false;
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return false;
        }
        return errno == EMFILE;
    }

private:
    rlimit m_saved{};
    bool m_lowered = false;
};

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
        // An exit that would be reported is queued (or a pidfd is ready): nothing may come for the unwatched
        // one.
        runReadyEvents();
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

    void outOfDescriptorsIsNoExit_data() {
        QTest::addColumn<bool>("pidfd");
        QTest::addColumn<bool>("watchedBefore"); // else watched while no descriptor is left
        QTest::newRow("rechecked without descriptors") << false << true;
        QTest::newRow("watched without descriptors") << true << false;
    }
    // A process that cannot be looked at because this one has no descriptor left (EMFILE on
    // /proc/<pid>/stat) is not an exit: the live one stays watched, and the one that did exit is reported
    // once it can be seen to be gone.
    void outOfDescriptorsIsNoExit() {
        QFETCH(bool, pidfd);
        QFETCH(bool, watchedBefore);
        AgentProcessWatch watch(pidfd, QStringLiteral("/proc"), 16, std::chrono::hours(1));
        QList<qint32> exited;
        watch.setExitedCallback([&](qint32 pid) { exited.append(pid); });
        auto alive = startSleeper();
        auto dying = startSleeper();
        QVERIFY(alive && dying);
        const auto alivePid = qint32(alive->processId());
        const auto dyingPid = qint32(dying->processId());
        if (watchedBefore) {
            watch.watch(alivePid);
            watch.watch(dyingPid);
        }
        ::kill(pid_t(dyingPid), SIGKILL);
        QVERIFY(dying->waitForFinished());
        {
            DescriptorsExhausted exhausted;
            QVERIFY(exhausted.active());
            if (!watchedBefore) {
                watch.watch(alivePid);
                watch.watch(dyingPid);
            }
            watch.recheck();
        }
        QCoreApplication::processEvents(); // an exit would be reported from a queued call
        QCOMPARE(exited, QList<qint32>{});
        QCOMPARE(watch.watchedCount(), 2);
        QCOMPARE(watch.pidfdCount(), 0);

        watch.recheck();
        QCOMPARE(exited, QList<qint32>{dyingPid});
        QCOMPARE(watch.watchedCount(), 1);
        // Descriptors to be had again: the live one is waited for through a pidfd from now on.
        QCOMPARE(watch.pidfdCount(), pidfd ? 1 : 0);
        ::kill(pid_t(alivePid), SIGKILL);
        QVERIFY(alive->waitForFinished());
        if (!pidfd)
            watch.recheck();
        QTRY_COMPARE(exited, (QList<qint32>{dyingPid, alivePid}));
    }

    // Pidfds are bounded; a process beyond the bound is looked at in /proc on a timer, without anyone asking.
    void processesBeyondThePidfdBoundAreRechecked() {
        AgentProcessWatch watch(true, QStringLiteral("/proc"), 1, std::chrono::milliseconds(20));
        QList<qint32> exited;
        watch.setExitedCallback([&](qint32 pid) { exited.append(pid); });
        auto first = startSleeper();
        auto second = startSleeper();
        QVERIFY(first && second);
        watch.watch(qint32(first->processId()));
        watch.watch(qint32(second->processId()));
        QCOMPARE(watch.watchedCount(), 2);
        QCOMPARE(watch.pidfdCount(), 1);
        const auto secondPid = qint32(second->processId());
        second->kill();
        QVERIFY(second->waitForFinished());
        QTRY_COMPARE(exited, QList<qint32>{secondPid});
        QCOMPARE(watch.pidfdCount(), 1);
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
        runReadyEvents(); // a report would be queued by now
        QVERIFY(exited.isEmpty());
        write("stat", head + "2000 1\n");
        watch.recheck();
        QCOMPARE(exited, QList<qint32>{4242});
    }
};

QTEST_GUILESS_MAIN(TestAgentProcessWatch)
#include "test_agent_process_watch.moc"
