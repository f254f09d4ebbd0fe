// SPDX-License-Identifier: MIT
#pragma once

#include "support/websocket_server_connection.h"

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

namespace quorrel::testing {

// A WebSocket server for the tests, on a Unix-domain socket or on 127.0.0.1, handing each connection it
// accepts to a WebSocketServerConnection with the options given.
class WebSocketTestServer : public QObject {
    Q_OBJECT
public:
    explicit WebSocketTestServer(WebSocketServerConnection::Options options, QObject* parent = nullptr);

    bool listenLocal(const QString& path);
    bool listenTcp(); // on a free port of 127.0.0.1
    quint16 port() const { return m_tcp.serverPort(); }

    // Every connection accepted so far, in order (dropped ones stay until the server goes).
    QList<WebSocketServerConnection*> connections() const { return m_connections; }
    WebSocketServerConnection* last() const {
        return m_connections.isEmpty() ? nullptr : m_connections.last();
    }

Q_SIGNALS:
    void accepted(WebSocketServerConnection* connection);

private:
    void take(QIODevice* socket);

    WebSocketServerConnection::Options m_options;
    QLocalServer m_local;
    QTcpServer m_tcp;
    QList<WebSocketServerConnection*> m_connections;
};

} // namespace quorrel::testing
