// SPDX-License-Identifier: MIT
#include "bridge/unix_socket_listener.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quorrel;
using namespace std::chrono_literals;

namespace {

// Copies at most sizeof sun_path minus one bytes into the zeroed address, so the path always ends
// in a NUL; a longer path is cut short rather than rejected.
sockaddr_un addressOf(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray file = QFile::encodeName(path);
    std::memcpy(address.sun_path, file.constData(),
                std::min(size_t(file.size()), sizeof address.sun_path - 1));
    return address;
}

// A client connected to the socket at `path` (queued by the kernel until the listener accepts it); -1 when
// connecting failed.
int connectedClient(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    // A connect to a listening Unix socket succeeds as soon as the kernel queues it, before any
    // accept; on failure the descriptor is closed so -1 is the only failure result, and a failed
    // socket call passes its -1 through.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket bound at `path`, listening when `listening`; else closed at once, leaving its file behind as a
// crashed program would.
int boundSocket(const QString& path, bool listening) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    // A failed bind ends the whole test run at once, since every caller needs the file at `path`
    // to exist.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        qFatal("cannot bind %s", qPrintable(path));
    if (listening) {
        ::listen(fd, 4);
        return fd;
    }
    ::close(fd);
    // The return value is only useful when listening; the stale and link cases ignore it.
    return -1;
}

// Whether the peer closed `fd` (reads the end of the stream).
bool closedByPeer(int fd) {
    // recv with MSG_DONTWAIT returns 0 only at end of stream, while an empty queue gives -1, so
    // the wait keeps polling, with the event loop running so the listener can act, for up to 5000
    // ms.
    return QTest::qWaitFor(
        [fd] {
            char byte;
            return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
        },
        5000);
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    // lstat reports a symbolic link's own mode rather than its target's; a missing path gives 0,
    // which the refusal cases compare against to show nothing was changed.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

} // namespace

class TestUnixSocketListener : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each test function and data row gets a fresh temporary folder, so host.sock never carries
    // over from an earlier row.
    void init() {
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        m_accepted.clear();
    }
    void cleanup() {
        // Descriptors handed to the handler belong to the test from then on and are closed here.
        for (int fd : std::as_const(m_accepted))
            ::close(fd);
    }

    // What may already be at the socket's path, and whether listening there succeeds.
    void whatIsAtThePath_data() {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<int>("error"); // 0: listens
        QTest::newRow("nothing") << QString() << 0;
        QTest::newRow("a stale socket (connecting is refused)") << QStringLiteral("stale") << 0;
        QTest::newRow("a socket in use") << QStringLiteral("listening") << EADDRINUSE;
        QTest::newRow("a regular file") << QStringLiteral("file") << EEXIST;
        QTest::newRow("a folder") << QStringLiteral("folder") << EEXIST;
        // Even a link whose target is a stale socket is expected to be refused with EEXIST, not
        // replaced.
        QTest::newRow("a link to a stale socket") << QStringLiteral("link") << EEXIST;
    }
    void whatIsAtThePath() {
        QFETCH(QString, existing);
        QFETCH(int, error);
        const QString path = m_temp->path() + QStringLiteral("/host.sock");
        int inUse = -1;
        if (existing == QStringLiteral("stale")) {
            boundSocket(path, false);
        } else if (existing == QStringLiteral("listening")) {
            inUse = boundSocket(path, true);
        } else if (existing == QStringLiteral("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        } else if (existing == QStringLiteral("folder")) {
            QVERIFY(QDir().mkdir(path));
        } else if (existing == QStringLiteral("link")) {
            const QString stale = m_temp->path() + QStringLiteral("/elsewhere.sock");
            boundSocket(stale, false);
            QVERIFY(QFile::link(stale, path));
        }
        const mode_t before = modeOf(path);

        // The allowed user is the test's own effective uid, so its own clients pass the credential
        // check.
        UnixSocketListener listener(16, 16, 100ms, ::geteuid(), keep());
        const Result<void> listening = listener.listen(path);
        // The socket in use is closed only after listen returns, so it is still listening while
        // the listener probes the path.
        if (inUse >= 0)
            ::close(inUse);
        if (error != 0) {
            QVERIFY(!listening.ok());
            QCOMPARE(listening.error().code, error);
            QVERIFY(!listener.isListening());
            QCOMPARE(modeOf(path), before); // left as it was
            if (existing == QStringLiteral("file")) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll(), QByteArray("keep me"));
            }
            return;
        }
        QVERIFY2(listening.ok(), qPrintable(listening.error().description));
        QVERIFY(S_ISSOCK(modeOf(path)));
        // Only the owner may read or write the new socket.
        QCOMPARE(modeOf(path) & 0777, mode_t(0600));
        const int client = connectedClient(path);
        QVERIFY(client >= 0);
        // Accepting happens in the event loop, so QTRY_COMPARE spins it until the handler has run
        // once.
        QTRY_COMPARE(m_accepted.size(), 1);
        ::close(client);
    }

    // The socket's folder keeps everyone else out: made so when missing, refused when it is not.
    void theFolderIsPrivate_data() {
        // -1 leaves the folder absent so that the listener must create it.
        QTest::addColumn<int>("folderMode"); // -1: missing
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << -1 << 0;
        QTest::newRow("0700") << 0700 << 0;
        // Any group or other permission bit, as in 0755 or 0710, is expected to be refused with
        // EPERM.
        QTest::newRow("0755") << 0755 << EPERM;
        QTest::newRow("0710") << 0710 << EPERM;
    }
    void theFolderIsPrivate() {
        QFETCH(int, folderMode);
        QFETCH(int, error);
        const QString folder = m_temp->path() + QStringLiteral("/tunnels");
        if (folderMode >= 0) {
            QVERIFY(QDir().mkdir(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
        }
        UnixSocketListener listener(16, 16, 100ms, ::geteuid(), keep());
        const Result<void> listening = listener.listen(folder + QStringLiteral("/host.sock"));
        if (error != 0) {
            QVERIFY(!listening.ok());
            QCOMPARE(listening.error().code, error);
            // A refused folder must not get a socket file in it.
            QVERIFY(!QFile::exists(folder + QStringLiteral("/host.sock")));
            return;
        }
        QVERIFY2(listening.ok(), qPrintable(listening.error().description));
        // A folder the listener created itself is expected to end up as 0700.
        QCOMPARE(modeOf(folder) & 0777, mode_t(0700));
    }

    // The kernel says who connected (SO_PEERCRED): a connection of another user than the allowed one is
    // closed without reaching the handler.
    void anotherUsersConnectionIsRefused() {
        const QString path = m_temp->path() + QStringLiteral("/host.sock");
        // Allowing geteuid() + 1 makes the test's own connection count as another user's.
        UnixSocketListener listener(16, 16, 100ms, ::geteuid() + 1, keep());
        QVERIFY(listener.listen(path).ok());
        const int client = connectedClient(path);
        QVERIFY(client >= 0);
        // The listener's close shows up on the client as end of stream, without the handler ever
        // running.
        QVERIFY(closedByPeer(client));
        QVERIFY(m_accepted.isEmpty());
        ::close(client);
    }

    // Closing removes the socket file it made, but not a file that has taken its place since.
    void closeRemovesOnlyItsOwnSocket() {
        const QString path = m_temp->path() + QStringLiteral("/host.sock");
        {
            UnixSocketListener listener(16, 16, 100ms, ::geteuid(), keep());
            QVERIFY(listener.listen(path).ok());
            listener.close();
            QVERIFY(!QFile::exists(path));
            // After close the listener no longer reports a path.
            QVERIFY(listener.path().isEmpty());
        }
        UnixSocketListener listener(16, 16, 100ms, ::geteuid(), keep());
        QVERIFY(listener.listen(path).ok());
        // The socket file is swapped for a regular file of the same name while the listener still
        // listens; close must leave that replacement in place.
        QVERIFY(QFile::remove(path));
        QFile replacement(path);
        QVERIFY(replacement.open(QIODevice::WriteOnly));
        replacement.close();
        listener.close();
        QVERIFY(QFile::exists(path));
    }

private:
    UnixSocketListener::AcceptHandler keep() {
        // The handler records each accepted descriptor in m_accepted, which cleanup later closes.
        return [this](int fd) { m_accepted.append(fd); };
    }

    std::unique_ptr<QTemporaryDir> m_temp;
    QList<int> m_accepted;
};

QTEST_GUILESS_MAIN(TestUnixSocketListener)
#include "test_unix_socket_listener.moc"
