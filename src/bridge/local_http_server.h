#pragma once

#include "base/bridge_port.h"
#include "base/error.h"
#include "bridge/bridge_router.h"
#include "bridge/http_request_parser.h"
#include "bridge/http_response.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <chrono>

namespace quorrel {

class AgentSessionStore;
class ClaudePendingRequestRegistry;

// The loopback HTTP/1.1 endpoint through which agent hook scripts reach Quorrel: 127.0.0.1 only, one request
// per connection, always closed after the response. It bounds everything a local client can make it hold: 64
// open connections, 278528 buffered bytes each, and the time a connection may take to deliver its request.
// Lives on the services thread together with the store and the registry; every callback runs there and none
// blocks.
//
// Connections are plain non-blocking sockets watched by socket notifiers rather than QTcpSocket, because the
// bridge needs TCP half-close in both directions: a client that stops sending with its request unfinished
// still gets its 400, and an error response that goes out while the client is still sending is followed by a
// shutdown of our writing side and a short, bounded drain, so that the client reads the response instead of
// a connection reset.
class LocalHTTPServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = defaultBridgePort;
    static constexpr int maxConnections = 64;
    static constexpr qint64 maxBufferedBytes = HTTPRequestParser::defaultMaxRequestBytes; // 278528
    static constexpr qint64 maxReadBytes = 262200;
    static constexpr std::chrono::milliseconds defaultRequestTimeout = std::chrono::seconds(10);
    static constexpr std::chrono::milliseconds defaultLingerTime = std::chrono::seconds(2);
    static constexpr qint64 lingerByteLimit = 1024 * 1024;

    // `requestTimeout`: from acceptance until the request is complete (a request waiting for the user's
    // answer is not subject to it); also the longest a client may take to read a response.
    // `permissionTimeout`: how long a permission request waits for the user before Claude Code gets the
    // fallback.
    LocalHTTPServer(QString token, AgentSessionStore* store, ClaudePendingRequestRegistry* registry,
                    std::chrono::milliseconds requestTimeout = defaultRequestTimeout,
                    std::chrono::milliseconds permissionTimeout = BridgeRouter::defaultPermissionTimeout,
                    QObject* parent = nullptr);
    // `lingerTime`: how long input is still drained after an error response went out while the client may
    // still have been sending (at most lingerByteLimit bytes).
    LocalHTTPServer(QString token, AgentSessionStore* store, ClaudePendingRequestRegistry* registry,
                    std::chrono::milliseconds requestTimeout, std::chrono::milliseconds permissionTimeout,
                    std::chrono::milliseconds lingerTime, QObject* parent = nullptr);
    ~LocalHTTPServer() override;

    // Listens on 127.0.0.1:`port` (0: any free port, see port()).
    Result<void> start(quint16 port);
    // Withdraws the permission requests still waiting on a connection (their clients get the fallback),
    // closes every connection and releases the port.
    void stop();

    bool isListening() const;
    quint16 port() const; // 0 when not listening

    // Headless: nobody can answer a card, so permission requests get the fallback at once.
    void setAnswerPermissionRequestsImmediately(bool immediately);

    int openConnectionCount() const { return int(m_connections.size()); }

    // The exact bytes written for a response: status line, the three headers, the body.
    static QByteArray responseBytes(const HTTPResponse& response);

private:
    class Listener;
    class Connection;
    enum class AfterResponse { close, drainThenClose };

    void accept(qintptr descriptor);
    void readable(quint64 id);
    void writable(quint64 id);
    void readRequest(Connection* connection);
    void drain(Connection* connection);
    void route(Connection* connection, const HTTPRequest& request);
    void deliver(quint64 id, const HTTPResponse& response);
    void respond(Connection* connection, const HTTPResponse& response, AfterResponse after);
    void flush(Connection* connection);
    void close(quint64 id);

    BridgeRouter m_router;
    HTTPRequestParser m_parser;
    QPointer<ClaudePendingRequestRegistry> m_registry;
    std::chrono::milliseconds m_requestTimeout;
    std::chrono::milliseconds m_lingerTime;
    Listener* m_listener = nullptr;
    QHash<quint64, Connection*> m_connections;
    quint64 m_nextConnectionID = 1;
    QByteArray m_readBuffer; // every read lands here first; all connections share it (one thread)
};

} // namespace quorrel
