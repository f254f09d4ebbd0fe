// SPDX-License-Identifier: MIT
#include "app/bridge_token_check.h"

#include "base/bridge_wire.h"
#include "bridge/tcp_peer_owners.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <unistd.h>

namespace quorrel {

namespace {

quint64 endKeyOf(const QHostAddress& address, quint16 port) {
    return TCPPeerOwners::endKey(quint32(htonl(address.toIPv4Address())), port);
}

} // namespace

BridgeTokenCheck::Outcome BridgeTokenCheck::check(quint16 port, const QString& token,
                                                  std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return Outcome::noBridge;

    // The server's end of this connection is listed in the kernel's table with the server's uid, its own
    // address as the local end and ours as the remote one.
    const quint64 ours = endKeyOf(socket.localAddress(), socket.localPort());
    const quint64 theirs = endKeyOf(socket.peerAddress(), socket.peerPort());
    const QHash<quint64, uid_t> owners = TCPPeerOwners().lookup(ours, {theirs});
    if (!owners.contains(theirs) || owners.value(theirs) != ::geteuid())
        return Outcome::otherUser;

    // A GET on the events route, which every Quorrel has: 405 once the token passed, 401 when it did not.
    socket.write(QByteArrayLiteral("GET ") + bridge_wire::eventsRoute +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8() +
                 "\r\nConnection: close\r\n\r\n");
    QByteArray response;
    while (!deadline.hasExpired() && response.size() < 4096 && !response.contains("\r\n")) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        response += socket.readAll();
    }
    if (response.startsWith("HTTP/1.1 405 "))
        return Outcome::takesToken;
    if (response.startsWith("HTTP/1.1 401 "))
        return Outcome::refusesToken;
    return Outcome::unknownAnswer;
}

} // namespace quorrel
