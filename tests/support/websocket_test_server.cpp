// SPDX-License-Identifier: MIT
#include "support/websocket_test_server.h"

#include <QHostAddress>
#include <QLocalSocket>
#include <QTcpSocket>

namespace quorrel::testing {

WebSocketTestServer::WebSocketTestServer(WebSocketServerConnection::Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    // One newConnection signal can stand for several sockets, so each loop drains all pending
    // connections.
    connect(&m_local, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_local.nextPendingConnection())
            take(socket);
    });
    connect(&m_tcp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_tcp.nextPendingConnection())
            take(socket);
    });
}

bool WebSocketTestServer::listenLocal(const QString& path) {
    return m_local.listen(path);
}

bool WebSocketTestServer::listenTcp() {
    // Port 0 lets the system pick a free port on the loopback address.
    return m_tcp.listen(QHostAddress::LocalHost, 0);
}

// Each connection gets a copy of the options and this server as parent, so it is deleted with the
// server; it is listed before `accepted` fires.
void WebSocketTestServer::take(QIODevice* socket) {
    auto* connection = new WebSocketServerConnection(socket, m_options, this);
    m_connections.append(connection);
    Q_EMIT accepted(connection);
}

} // namespace quorrel::testing
