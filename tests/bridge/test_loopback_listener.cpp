// SPDX-License-Identifier: MIT
#include "bridge/loopback_listener.h"

#include <QList>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorrel;
using namespace std::chrono_literals;

namespace {

// A client connected to 127.0.0.1:`port`: queued by the kernel until the listener accepts it.
int connectedClient(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// CPU time of the calling thread, in milliseconds.
qint64 threadCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

} // namespace

class TestLoopbackListener : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With no descriptor left, the waiting connections cannot be taken and the socket stays ready: the
    // listener rests instead of trying on every turn of the event loop, and takes them once descriptors are
    // free again.
    void restsWhileDescriptorsRunOut() {
        QList<int> accepted;
        LoopbackListener listener(16, 16, 100ms, [&](int fd, const sockaddr_in&) { accepted.append(fd); });
        QVERIFY(listener.listen(0).ok());
        const int first = connectedClient(listener.port());
        const int second = connectedClient(listener.port());
        QVERIFY(first >= 0 && second >= 0);

        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        low.rlim_cur = rlim_t(std::max(first, second) + 4);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        QList<int> fillers; // every descriptor number below the limit taken
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
            fillers.append(fd);

        const qint64 cpuBefore = threadCpuMs();
        QTest::qWait(400);
        const qint64 cpuUsed = threadCpuMs() - cpuBefore;
        const bool resting = listener.isResting();

        for (int fd : std::as_const(fillers))
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        QVERIFY(accepted.isEmpty());
        QVERIFY2(cpuUsed < 100, qPrintable(QStringLiteral("%1 ms of CPU while waiting").arg(cpuUsed)));
        QVERIFY(resting);

        QTRY_COMPARE(accepted.size(), 2);
        for (int fd : std::as_const(accepted))
            ::close(fd);
        ::close(first);
        ::close(second);
    }
};

QTEST_GUILESS_MAIN(TestLoopbackListener)
#include "test_loopback_listener.moc"
