// SPDX-License-Identifier: MIT
#include "app/bridge_health_probe.h"

#include "base/bridge_wire.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <nlohmann/json.hpp>

namespace quorrel {

bool BridgeHealthProbe::answers(quint16 port, std::chrono::milliseconds timeout) {
    // One deadline covers the connect and every read. Each wait gets only the time still left.
    const QDeadlineTimer deadline(timeout);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(QByteArrayLiteral("GET ") + bridge_wire::healthRoute +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray response;
    // The bridge closes the connection after its response.
    while (!deadline.hasExpired() && response.size() < 4096 &&
           socket.state() == QAbstractSocket::ConnectedState) {
        // Reading stops at the deadline, at 4096 bytes, or once the bridge closes.
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        response += socket.readAll();
    }
    // Picks up bytes that arrived along with the close after the last wait.
    response += socket.readAll();
    const qsizetype bodyStart = response.indexOf("\r\n\r\n");
    // Needs a 200 status line and the blank line that ends the headers.
    if (!response.startsWith("HTTP/1.1 200") || bodyStart < 0)
        return false;
    const QByteArray body = response.mid(bodyStart + 4);
    // With exceptions off, a malformed body parses to a discarded value, which fails the test
    // below.
    const nlohmann::json parsed =
        nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr,
                              /*allow_exceptions=*/false);
    // The body must be exactly {"ok":true}. An extra key or "ok":1 fails.
    return parsed.is_object() && parsed.size() == 1 && parsed.contains("ok") && parsed["ok"] == true;
}

} // namespace quorrel
