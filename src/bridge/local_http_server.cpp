// SPDX-License-Identifier: MIT
#include "bridge/local_http_server.h"

#include "claude/claude_pending_request_registry.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quorrel {

namespace {

int errorCodeFor(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        return EADDRINUSE;
    case QAbstractSocket::SocketAccessError:
        return EACCES;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return EADDRNOTAVAIL;
    case QAbstractSocket::SocketResourceError:
        return EMFILE;
    default:
        return Error::other;
    }
}

HTTPServerLimits withRequestTimeout(std::chrono::milliseconds requestTimeout) {
    HTTPServerLimits limits;
    limits.requestTimeout = requestTimeout;
    return limits;
}

} // namespace

// Hands every accepted socket to the server as a bare descriptor.
class LocalHTTPServer::Listener : public QTcpServer {
public:
    explicit Listener(LocalHTTPServer* server) : QTcpServer(server), m_server(server) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_server->accept(descriptor); }

private:
    LocalHTTPServer* m_server;
};

LocalHTTPServer::LocalHTTPServer(QString token, AgentSessionStore* store,
                                 ClaudePendingRequestRegistry* registry, HTTPServerLimits limits,
                                 std::chrono::milliseconds permissionTimeout, QObject* parent)
    : QObject(parent), m_limits(limits), m_router(std::move(token), store, registry, permissionTimeout),
      m_registry(registry), m_readBuffer(m_limits.maxReadBytes, Qt::Uninitialized) {}

LocalHTTPServer::LocalHTTPServer(QString token, AgentSessionStore* store,
                                 ClaudePendingRequestRegistry* registry,
                                 std::chrono::milliseconds requestTimeout,
                                 std::chrono::milliseconds permissionTimeout, QObject* parent)
    : LocalHTTPServer(std::move(token), store, registry, withRequestTimeout(requestTimeout),
                      permissionTimeout, parent) {}

LocalHTTPServer::~LocalHTTPServer() {
    stop();
}

Result<void> LocalHTTPServer::start(quint16 port) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (isListening())
        return Error{EISCONN, QStringLiteral("the bridge already listens on 127.0.0.1:%1").arg(this->port())};
    auto* listener = new Listener(this);
    listener->setListenBacklogSize(m_limits.listenBacklog);
    if (!listener->listen(QHostAddress::LocalHost, port)) {
        const Error error{
            errorCodeFor(listener->serverError()),
            QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(listener->errorString())};
        delete listener;
        return error;
    }
    m_listener = listener;
    return {};
}

void LocalHTTPServer::stop() {
    if (m_listener) {
        m_listener->close();
        delete m_listener;
        m_listener = nullptr;
    }
    // A hook still waiting for the user's answer gets the fallback rather than a dropped connection. The
    // registry answers through deliver(), which writes the response and closes the connection.
    QStringList waiting;
    for (const HTTPConnection* connection : std::as_const(m_connections)) {
        if (connection->state() == HTTPConnection::State::routing && connection->waitingFor())
            waiting.append(*connection->waitingFor());
    }
    if (m_registry) {
        for (const QString& requestID : std::as_const(waiting))
            m_registry->cancel(requestID);
    }
    const QList<quint64> remaining = m_connections.keys();
    for (quint64 id : remaining) {
        if (HTTPConnection* connection = m_connections.value(id))
            connection->close();
    }
}

bool LocalHTTPServer::isListening() const {
    return m_listener && m_listener->isListening();
}

quint16 LocalHTTPServer::port() const {
    return isListening() ? m_listener->serverPort() : 0;
}

void LocalHTTPServer::setAnswerPermissionRequestsImmediately(bool immediately) {
    m_router.setAnswerPermissionRequestsImmediately(immediately);
}

void LocalHTTPServer::accept(qintptr descriptor) {
    const int fd = int(descriptor);
    if (m_connections.size() >= m_limits.maxConnections) {
        ::close(fd);
        return;
    }
    // F_SETFL changes only the status flags, and an accepted socket has none set but this one.
    if (::fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
        ::close(fd);
        return;
    }

    const quint64 id = m_nextConnectionID++;
    auto* connection = new HTTPConnection(
        id, fd, m_limits, &m_readBuffer,
        [this](HTTPConnection* routed, const HTTPRequest& request) { route(routed, request); },
        [this](quint64 closed) { m_connections.remove(closed); },
        [registry = m_registry](const QString& requestID) {
            // Claude Code stops a waiting hook when the user answers the prompt in its terminal first.
            if (registry)
                registry->withdraw(requestID);
        },
        this);
    m_connections.insert(id, connection);
    connection->start();
}

void LocalHTTPServer::route(HTTPConnection* connection, const HTTPRequest& request) {
    const quint64 id = connection->id();
    const std::optional<QString> waitingFor = m_router.handle(
        request, [server = QPointer<LocalHTTPServer>(this), id](const HTTPResponse& response) {
            if (server)
                server->deliver(id, response);
        });
    // The reply may already have been written (and the connection closed) inside handle().
    if (HTTPConnection* still = m_connections.value(id);
        still && still->state() == HTTPConnection::State::routing)
        still->setWaitingFor(waitingFor);
}

void LocalHTTPServer::deliver(quint64 id, const HTTPResponse& response) {
    if (HTTPConnection* connection = m_connections.value(id))
        connection->deliver(response);
}

} // namespace quorrel
