// SPDX-License-Identifier: MIT
#include "support/free_port.h"

#include <QHostAddress>
#include <QTcpServer>

namespace quorrel::testing {

// The server closes when this returns, so the port the kernel chose for port 0 is free again; it
// may be taken before the caller binds it.
quint16 freePort() {
    QTcpServer server;
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return server.serverPort();
}

bool portIsFree(quint16 port) {
    QTcpServer server;
    return server.listen(QHostAddress(QHostAddress::LocalHost), port);
}

} // namespace quorrel::testing
