/*
 * Checks whether something on the local port answers GET /healthz with status 200 and the body
 * {"ok":true}, ignoring spaces. One deadline bounds the connect and every read together.
 */
#include "ui/running_instance_probe.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace quorrel {

bool RunningInstanceProbe::isRunning(quint16 port, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray response;
    // Stops at 4096 bytes, at a read that times out, or when the peer closes after Connection:
    // close.
    while (!deadline.hasExpired() && response.size() < 4096) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        response += socket.readAll();
    }
    response += socket.readAll();
    const qsizetype bodyStart = response.indexOf("\r\n\r\n");
    if (!response.startsWith("HTTP/1.1 200") || bodyStart < 0)
        return false;
    QByteArray body = response.mid(bodyStart + 4);
    // Removing spaces lets {"ok": true} match too.
    body.replace(' ', QByteArray());
    return body.trimmed() == QByteArrayLiteral("{\"ok\":true}");
}

} // namespace quorrel
