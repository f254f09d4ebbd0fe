// SPDX-License-Identifier: MIT
#include "bridge/tcp_peer_owners.h"

#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorrel;

namespace {

const QByteArray heading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

// One line as the kernel prints it (padded to 149 characters and a line break).
QByteArray line(int slot, const char* local, const char* remote, const char* state, const char* uid) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%4d: %s %s %s 00000000:00000000 00:00000000 00000000 %5s        0 %d 1 0000000000000000 "
                  "20 4 30 10 -1",
                  slot, local, remote, state, uid, 40000 + slot);
    return QByteArray(text).leftJustified(149, ' ') + '\n';
}

quint64 loopback(quint16 port) {
    return TCPPeerOwners::endKey(quint32(htonl(INADDR_LOOPBACK)), port);
}

// The server is 127.0.0.1:7824 (1E90); its clients have the ports 0xA001 and up.
const QByteArray table = heading + line(0, "0100007F:1E90", "00000000:0000", "0A", "1000") + // our listener
                         line(1, "0100007F:1E90", "0100007F:A001", "01", "1000") +  // our end of A001
                         line(2, "0100007F:A001", "0100007F:1E90", "01", "65534") + // A001's own end
                         line(3, "0100007F:A002", "0100007F:1E90", "01", "1000") +
                         line(4, "0100007F:A003", "0100007F:1E90", "06", "0") +    // gone: TIME_WAIT
                         line(5, "0100007F:A004", "0100007F:1E91", "01", "1001") + // to another server
                         line(6, "0200007F:A005", "0100007F:1E90", "01", "1002") + // from 127.0.0.2
                         line(7, "0100007F:A006", "0100007F:1E90", "01", "junk");

// `contents` written as a file in `dir`, standing in for /proc/net/tcp; its path.
QString tableFile(const QTemporaryDir& dir, const QByteArray& contents) {
    const QString path = dir.filePath(QStringLiteral("tcp"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QString();
    return path;
}

} // namespace

class TestTCPPeerOwners : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ownersFromTheTable_data() {
        QTest::addColumn<quint64>("client");
        QTest::addColumn<qint64>("owner"); // -1: none
        QTest::newRow("client end, not our end of it") << loopback(0xA001) << qint64(65534);
        QTest::newRow("another client") << loopback(0xA002) << qint64(1000);
        QTest::newRow("TIME_WAIT entry") << loopback(0xA003) << qint64(-1);
        QTest::newRow("connected to another port") << loopback(0xA004) << qint64(-1);
        QTest::newRow("from 127.0.0.2")
            << TCPPeerOwners::endKey(quint32(htonl(0x7F000002)), 0xA005) << qint64(1002);
        QTest::newRow("unreadable uid") << loopback(0xA006) << qint64(-1);
        QTest::newRow("not in the table") << loopback(0xA0FF) << qint64(-1);
    }
    void ownersFromTheTable() {
        QFETCH(quint64, client);
        QFETCH(qint64, owner);
        QTemporaryDir dir;
        const QString path = tableFile(dir, table);
        QVERIFY(!path.isEmpty());

        // Asked together with another client, as the server asks for all it does not know at once.
        const QHash<quint64, uid_t> owners =
            TCPPeerOwners(path).lookup(loopback(0x1E90), {client, loopback(0xA002)});
        QCOMPARE(owners.contains(client), owner >= 0);
        if (owner >= 0)
            QCOMPARE(qint64(owners.value(client)), owner);
        QCOMPARE(owners.value(loopback(0xA002), 0), uid_t(1000));
        for (auto it = owners.cbegin(); it != owners.cend(); ++it)
            QVERIFY(it.key() == client || it.key() == loopback(0xA002));
    }

    void readStopsAtTheByteLimit() {
        // 2000 other sockets before the one asked for: past a limit of 64 KiB it is not found, within 1 MiB
        // it is.
        QByteArray big = heading;
        for (int i = 0; i < 2000; ++i)
            big += line(i, "0100007F:B000", "0100007F:C000", "01", "7");
        big += line(2000, "0100007F:A001", "0100007F:1E90", "01", "65534");
        QTemporaryDir dir;
        const QString path = tableFile(dir, big);
        QVERIFY(!path.isEmpty());
        QVERIFY(TCPPeerOwners(path, 64 * 1024).lookup(loopback(0x1E90), {loopback(0xA001)}).isEmpty());
        QCOMPARE(TCPPeerOwners(path, 1024 * 1024).lookup(loopback(0x1E90), {loopback(0xA001)}),
                 (QHash<quint64, uid_t>{{loopback(0xA001), uid_t(65534)}}));
        QVERIFY(TCPPeerOwners(dir.filePath(QStringLiteral("missing")))
                    .lookup(loopback(0x1E90), {loopback(0xA001)})
                    .isEmpty());
    }

    // The kernel's own table names this process's user as the owner of a connection it opened.
    void realConnectionIsOurs() {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(server, 4), 0);
        socklen_t size = sizeof address;
        ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &size);
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QCOMPARE(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        sockaddr_in clientAddress{};
        size = sizeof clientAddress;
        ::getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &size);

        const quint64 clientEnd =
            TCPPeerOwners::endKey(quint32(clientAddress.sin_addr.s_addr), ntohs(clientAddress.sin_port));
        const QHash<quint64, uid_t> owners =
            TCPPeerOwners().lookup(loopback(ntohs(address.sin_port)), {clientEnd});
        ::close(client);
        ::close(server);
        QCOMPARE(owners, (QHash<quint64, uid_t>{{clientEnd, ::geteuid()}}));
    }
};

QTEST_GUILESS_MAIN(TestTCPPeerOwners)
#include "test_tcp_peer_owners.moc"
