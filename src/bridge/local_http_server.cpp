#include "bridge/local_http_server.h"

#include "claude/claude_pending_request_registry.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

namespace quorrel {

namespace {

const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    default:
        return "Error";
    }
}

const HTTPResponse badRequest{400, QByteArrayLiteral("{\"error\":\"bad request\"}")};
const HTTPResponse tooLarge{413, QByteArrayLiteral("{\"error\":\"too large\"}")};
const HTTPResponse bufferFull{413, QByteArrayLiteral("{}")};
const HTTPResponse methodNotAllowed{405, QByteArrayLiteral("{}")};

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

// One accepted socket and where it stands. Owned by the server; released with deleteLater because it may be
// closed from inside one of its own notifier callbacks.
class LocalHTTPServer::Connection : public QObject {
public:
    enum class State { reading, routing, writing, draining };

    Connection(quint64 connectionID, int socketDescriptor, QObject* parent)
        : QObject(parent), id(connectionID), descriptor(socketDescriptor),
          readNotifier(qintptr(socketDescriptor), QSocketNotifier::Read, this), timer(this) {
        timer.setSingleShot(true);
    }

    const quint64 id;
    const int descriptor;
    State state = State::reading;
    QSocketNotifier readNotifier;
    QSocketNotifier* writeNotifier = nullptr; // only once a response does not fit the socket at once
    QTimer timer;
    QByteArray buffer;     // the request so far
    QByteArray output;     // the response
    qsizetype written = 0; // bytes of `output` already sent
    qint64 drained = 0;    // bytes discarded after an error response
    AfterResponse after = AfterResponse::close;
    std::optional<QString> waitingFor; // the permission request whose answer this connection waits for
};

LocalHTTPServer::LocalHTTPServer(QString token, AgentSessionStore* store,
                                 ClaudePendingRequestRegistry* registry,
                                 std::chrono::milliseconds requestTimeout,
                                 std::chrono::milliseconds permissionTimeout, QObject* parent)
    : LocalHTTPServer(std::move(token), store, registry, requestTimeout, permissionTimeout, defaultLingerTime,
                      parent) {}

LocalHTTPServer::LocalHTTPServer(QString token, AgentSessionStore* store,
                                 ClaudePendingRequestRegistry* registry,
                                 std::chrono::milliseconds requestTimeout,
                                 std::chrono::milliseconds permissionTimeout,
                                 std::chrono::milliseconds lingerTime, QObject* parent)
    : QObject(parent), m_router(std::move(token), store, registry, permissionTimeout), m_registry(registry),
      m_requestTimeout(requestTimeout), m_lingerTime(lingerTime),
      m_readBuffer(maxReadBytes, Qt::Uninitialized) {}

LocalHTTPServer::~LocalHTTPServer() {
    stop();
}

Result<void> LocalHTTPServer::start(quint16 port) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (isListening())
        return Error{EISCONN, QStringLiteral("the bridge already listens on 127.0.0.1:%1").arg(this->port())};
    auto* listener = new Listener(this);
    // Room for a burst of hook scripts connecting at once while earlier connections are being served.
    listener->setListenBacklogSize(128);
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
    for (const Connection* connection : std::as_const(m_connections)) {
        if (connection->state == Connection::State::routing && connection->waitingFor)
            waiting.append(*connection->waitingFor);
    }
    if (m_registry) {
        for (const QString& requestID : std::as_const(waiting))
            m_registry->cancel(requestID);
    }
    const QList<quint64> remaining = m_connections.keys();
    for (quint64 id : remaining)
        close(id);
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

QByteArray LocalHTTPServer::responseBytes(const HTTPResponse& response) {
    QByteArray bytes;
    bytes.reserve(128 + response.body.size());
    bytes += "HTTP/1.1 ";
    bytes += QByteArray::number(response.status);
    bytes += ' ';
    bytes += reasonPhrase(response.status);
    bytes += "\r\nContent-Type: application/json\r\nContent-Length: ";
    bytes += QByteArray::number(response.body.size());
    bytes += "\r\nConnection: close\r\n\r\n";
    bytes += response.body;
    return bytes;
}

void LocalHTTPServer::accept(qintptr descriptor) {
    const int fd = int(descriptor);
    if (m_connections.size() >= maxConnections) {
        ::close(fd);
        return;
    }
    // F_SETFL changes only the status flags, and an accepted socket has none set but this one.
    if (::fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
        ::close(fd);
        return;
    }

    const quint64 id = m_nextConnectionID++;
    auto* connection = new Connection(id, fd, this);
    m_connections.insert(id, connection);
    connect(&connection->readNotifier, &QSocketNotifier::activated, this, [this, id] { readable(id); });
    // Until the request is complete this is the request timeout; later it bounds writing and draining.
    connect(&connection->timer, &QTimer::timeout, this, [this, id] { close(id); });
    connection->timer.start(m_requestTimeout);
    // Data often arrives together with the connection: read it now instead of waiting for the next turn.
    readRequest(connection);
}

void LocalHTTPServer::readable(quint64 id) {
    Connection* connection = m_connections.value(id);
    if (!connection)
        return;
    if (connection->state == Connection::State::reading)
        readRequest(connection);
    else if (connection->state == Connection::State::draining)
        drain(connection);
    else
        connection->readNotifier.setEnabled(false);
}

void LocalHTTPServer::readRequest(Connection* connection) {
    const quint64 id = connection->id;
    for (;;) {
        QByteArray& buffer = connection->buffer;
        const ssize_t got =
            ::recv(connection->descriptor, m_readBuffer.data(), size_t(m_readBuffer.size()), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return; // wait for more
            close(id);  // the connection failed; nobody is left to read a response
            return;
        }
        if (got == 0) {
            // The client finished sending, and what it sent is not a whole request (else it would have been
            // answered already).
            respond(connection, badRequest, AfterResponse::close);
            return;
        }
        buffer.append(m_readBuffer.constData(), qsizetype(got));
        // The buffer is bounded before the parser sees it.
        if (buffer.size() > maxBufferedBytes) {
            respond(connection, bufferFull, AfterResponse::drainThenClose);
            return;
        }
        const HTTPParseResult parsed = m_parser.parse(buffer);
        if (const auto* request = std::get_if<HTTPRequest>(&parsed)) {
            route(connection, *request);
            return;
        }
        switch (std::get<HTTPParseError>(parsed)) {
        case HTTPParseError::incomplete:
            continue;
        case HTTPParseError::tooLarge:
            respond(connection, tooLarge, AfterResponse::drainThenClose);
            return;
        case HTTPParseError::unsupportedMethod:
            respond(connection, methodNotAllowed, AfterResponse::drainThenClose);
            return;
        case HTTPParseError::malformed:
            respond(connection, badRequest, AfterResponse::drainThenClose);
            return;
        }
    }
}

void LocalHTTPServer::route(Connection* connection, const HTTPRequest& request) {
    const quint64 id = connection->id;
    // A complete request is no longer subject to the request timeout: a permission request may wait for the
    // user's answer for minutes.
    connection->timer.stop();
    connection->state = Connection::State::routing;
    connection->readNotifier.setEnabled(false);
    connection->buffer = QByteArray();
    const std::optional<QString> waitingFor = m_router.handle(
        request, [server = QPointer<LocalHTTPServer>(this), id](const HTTPResponse& response) {
            if (server)
                server->deliver(id, response);
        });
    // The reply may already have been written (and the connection closed) inside handle().
    if (Connection* still = m_connections.value(id); still && still->state == Connection::State::routing)
        still->waitingFor = waitingFor;
}

void LocalHTTPServer::deliver(quint64 id, const HTTPResponse& response) {
    Connection* connection = m_connections.value(id);
    if (!connection || connection->state != Connection::State::routing)
        return; // closed (stopped, or the client could not take it): the response has nowhere to go
    connection->waitingFor.reset();
    respond(connection, response, AfterResponse::close);
}

void LocalHTTPServer::respond(Connection* connection, const HTTPResponse& response, AfterResponse after) {
    connection->state = Connection::State::writing;
    connection->after = after;
    connection->readNotifier.setEnabled(false);
    connection->buffer = QByteArray();
    connection->output = responseBytes(response);
    connection->written = 0;
    connection->timer.start(m_requestTimeout);
    flush(connection);
}

void LocalHTTPServer::writable(quint64 id) {
    if (Connection* connection = m_connections.value(id))
        flush(connection);
}

void LocalHTTPServer::flush(Connection* connection) {
    const quint64 id = connection->id;
    while (connection->written < connection->output.size()) {
        const ssize_t sent =
            ::send(connection->descriptor, connection->output.constData() + connection->written,
                   size_t(connection->output.size() - connection->written), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!connection->writeNotifier) {
                    connection->writeNotifier = new QSocketNotifier(qintptr(connection->descriptor),
                                                                    QSocketNotifier::Write, connection);
                    connect(connection->writeNotifier, &QSocketNotifier::activated, this,
                            [this, id] { writable(id); });
                }
                connection->writeNotifier->setEnabled(true);
                return;
            }
            close(id);
            return;
        }
        connection->written += sent;
    }
    if (connection->writeNotifier)
        connection->writeNotifier->setEnabled(false);
    connection->output = QByteArray();
    // The response is complete: say so to the client, which then reads it to the end.
    ::shutdown(connection->descriptor, SHUT_WR);
    if (connection->after == AfterResponse::close) {
        close(id);
        return;
    }
    // The client may still be sending. Closing with unread input would reset the connection and could destroy
    // the response before the client has read it, so the input is read and thrown away for a bounded while.
    connection->state = Connection::State::draining;
    connection->timer.start(m_lingerTime);
    connection->readNotifier.setEnabled(true);
    drain(connection);
}

void LocalHTTPServer::drain(Connection* connection) {
    const quint64 id = connection->id;
    for (;;) {
        const ssize_t got =
            ::recv(connection->descriptor, m_readBuffer.data(), size_t(m_readBuffer.size()), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            close(id); // the client is done (or gone)
            return;
        }
        connection->drained += got;
        if (connection->drained > lingerByteLimit) {
            close(id);
            return;
        }
    }
}

void LocalHTTPServer::close(quint64 id) {
    Connection* connection = m_connections.take(id);
    if (!connection)
        return;
    connection->readNotifier.setEnabled(false);
    connection->readNotifier.disconnect(this);
    if (connection->writeNotifier) {
        connection->writeNotifier->setEnabled(false);
        connection->writeNotifier->disconnect(this);
    }
    connection->timer.stop();
    connection->timer.disconnect(this);
    ::close(connection->descriptor);
    connection->deleteLater();
}

} // namespace quorrel
