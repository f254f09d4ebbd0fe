// SPDX-License-Identifier: MIT
#pragma once

#include "base/bridge_port.h"
#include "base/error.h"
#include "base/one_shot_timers.h"
#include "bridge/http_connection.h"
#include "bridge/http_request_handler.h"
#include "bridge/http_response.h"
#include "bridge/http_server_limits.h"
#include "bridge/loopback_listener.h"
#include "model/origin.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace quorrel {

class UnixSocketListener;

// The HTTP/1.1 endpoint through which agent hooks reach Quorrel, one request per connection, always closed
// after the response. It listens on 127.0.0.1 for this machine's hooks and, for each remote host, on a Unix
// socket its tunnel ends in; each listener names the origin of what arrives on it and the bearer token it
// checks. It accepts connections, keeps the table of open ones within the limits (HTTPServerLimits: how many
// connections, how many bytes each, how long), answers the health check, checks the token and hands every
// other complete request to its handler; each connection runs its own reading and writing (HTTPConnection).
// Lives on the services thread with the handler; every callback runs there and none blocks.
//
// Any local user can connect to the loopback port without the token, so a full table must not lock the user's
// own hooks out: a newcomer takes the place of the oldest unfinished connection, and once slots run short the
// server learns who owns each client socket (TCPPeerOwners), keeps every other user to a few connections and
// makes their unfinished connections give way first. A complete request is never closed for a newcomer.
class LocalHTTPServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = defaultBridgePort;

    // `handler` must outlive the server (or its stop()), `timers` (what the connections' deadlines run on)
    // the server.
    explicit LocalHTTPServer(HTTPRequestHandler* handler, HTTPServerLimits limits = {},
                             OneShotTimers& timers = qtTimers(), QObject* parent = nullptr);
    ~LocalHTTPServer() override;

    // Listens on 127.0.0.1:`port` (0: any free port, see port()) for this machine, checking `token`.
    Result<void> start(quint16 port, const QString& token);
    // Also listens on the Unix socket at `path` for `origin`, checking `token` there (UnixSocketListener).
    Result<void> listenOnUnixSocket(const QString& path, const Origin& origin, const QString& token);
    // Stops listening on the Unix socket at `path` and forgets its token: its held requests are released
    // (their clients get what the handler answers then), its other connections closed, its socket file
    // removed. Nothing happens when no listener is at `path`.
    void closeUnixSocket(const QString& path);
    // Releases the requests still held on a connection (their clients get what the handler answers then),
    // closes every connection and every listener, and releases the port.
    void stop();

    bool isListening() const;
    quint16 port() const; // 0 when not listening

    // Requests to the loopback listener carrying another token than this one are refused from now on.
    void setToken(const QString& token);

    int openConnectionCount() const { return int(m_connections.size()); }
    // Of those, the connections whose request is held (a prompt waiting for the user): they do not count
    // against maxConnections.
    int heldPromptCount() const { return m_heldPrompts; }

private:
    // What a listener stands for: where its requests come from and the token they must carry.
    struct Entrance {
        Origin origin;
        QByteArray token;
    };
    // An open connection, the entrance it came through, its client's end (TCPPeerOwners::endKey; 0 when
    // unknown or not TCP), the user owning the client's socket, once learnt, and whether it holds a request
    // waiting for the user.
    struct Slot {
        HTTPConnection* connection = nullptr;
        int entrance = 0;
        quint64 client = 0;
        std::optional<uid_t> owner;
        bool heldPrompt = false;
    };
    // Whose a connection is, in the order in which connections give way to a newcomer.
    enum class Standing { otherUser, unknown, ownUser };

    static constexpr int loopbackEntrance = 0;

    void acceptLoopback(int descriptor, const sockaddr_in& peer);
    void open(int descriptor, Slot slot);
    Standing standing(const std::optional<uid_t>& owner) const;
    // Whether a newcomer owned by `owner` gets a slot; closes the connection that makes room for it.
    bool admit(const std::optional<uid_t>& owner);
    // Reads the owners of the connections not known yet (and of `newcomer`'s socket) unless that was done
    // less than ownerLookupInterval ago, in which case it is done when the interval is over; then closes
    // what other users hold beyond their share. Returns the newcomer's owner when it was found.
    std::optional<uid_t> learnOwners(quint64 newcomer = 0);
    void keepOtherUsersToTheirShare();
    // Releases the held requests of the connections that `leaving` picks, then closes those connections.
    void closeConnections(const std::function<bool(const Slot&)>& leaving);
    void route(HTTPConnection* connection, const HTTPRequest& request);
    void deliver(quint64 id, const HTTPResponse& response);
    void closed(quint64 id);
    // Open connections that count against maxConnections.
    int activeConnectionCount() const { return int(m_connections.size()) - m_heldPrompts; }

    const HTTPServerLimits m_limits;
    OneShotTimers& m_timers;
    HTTPRequestHandler* const m_handler;
    LoopbackListener m_listener;
    // By entrance number; the loopback listener's is loopbackEntrance, each Unix socket's one of its own.
    std::map<int, Entrance> m_entrances;
    std::map<int, std::unique_ptr<UnixSocketListener>> m_unixListeners;
    int m_nextEntrance = loopbackEntrance + 1;
    QMap<quint64, Slot> m_connections; // by id, so oldest first
    int m_heldPrompts = 0;             // slots with heldPrompt set
    const uid_t m_ownUid;
    quint64 m_serverEnd = 0; // our end of every loopback connection, for TCPPeerOwners
    QElapsedTimer m_lastOwnerLookup;
    QTimer m_ownerLookupTimer;
    quint64 m_nextConnectionID = 1;
    QByteArray m_readBuffer; // every read lands here first; all connections share it (one thread)
};

} // namespace quorrel
