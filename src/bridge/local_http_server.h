// SPDX-License-Identifier: MIT
#pragma once

#include "base/bridge_port.h"
#include "base/error.h"
#include "bridge/bridge_router.h"
#include "bridge/http_connection.h"
#include "bridge/http_response.h"
#include "bridge/http_server_limits.h"
#include "bridge/loopback_listener.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <optional>
#include <sys/types.h>

namespace quorrel {

class AgentSessionStore;
class ClaudePendingRequestRegistry;

// The loopback HTTP/1.1 endpoint through which agent hook scripts reach Quorrel: 127.0.0.1 only, one request
// per connection, always closed after the response. It accepts connections, keeps the table of open ones
// within the limits (HTTPServerLimits: how many connections, how many bytes each, how long) and routes every
// complete request; each connection runs its own reading and writing (HTTPConnection). Lives on the services
// thread together with the store and the registry; every callback runs there and none blocks.
//
// Any local user can connect without the token, so a full table must not lock the user's own hooks out: a
// newcomer takes the place of the oldest unfinished connection, and once slots run short the server learns
// who owns each client socket (TCPPeerOwners), keeps every other user to a few connections and makes their
// unfinished connections give way first. A complete request is never closed for a newcomer.
class LocalHTTPServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = defaultBridgePort;

    // `permissionTimeout`: how long a permission request waits for the user before Claude Code gets the
    // fallback.
    LocalHTTPServer(QString token, AgentSessionStore* store, ClaudePendingRequestRegistry* registry,
                    HTTPServerLimits limits = {},
                    std::chrono::milliseconds permissionTimeout = BridgeRouter::defaultPermissionTimeout,
                    QObject* parent = nullptr);
    // The default limits with another request timeout.
    LocalHTTPServer(QString token, AgentSessionStore* store, ClaudePendingRequestRegistry* registry,
                    std::chrono::milliseconds requestTimeout,
                    std::chrono::milliseconds permissionTimeout = BridgeRouter::defaultPermissionTimeout,
                    QObject* parent = nullptr);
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
    // Requests carrying another token than this one are refused from now on.
    void setToken(const QString& token) { m_router.setToken(token); }
    void setClaudeHookObserver(BridgeRouter::ClaudeHookObserver observer) {
        m_router.setClaudeHookObserver(std::move(observer));
    }

    const HTTPServerLimits& limits() const { return m_limits; }
    int openConnectionCount() const { return int(m_connections.size()); }
    // Of those, the connections whose permission request waits for the user: they do not count against
    // maxConnections.
    int heldPromptCount() const { return m_heldPrompts; }

private:
    // An open connection, its client's end (TCPPeerOwners::endKey; 0 when unknown), the user owning the
    // client's socket, once learnt, and whether it holds a prompt waiting for the user.
    struct Slot {
        HTTPConnection* connection = nullptr;
        quint64 client = 0;
        std::optional<uid_t> owner;
        bool heldPrompt = false;
    };
    // Whose a connection is, in the order in which connections give way to a newcomer.
    enum class Standing { otherUser, unknown, ownUser };

    void accept(int descriptor, const sockaddr_in& peer);
    Standing standing(const std::optional<uid_t>& owner) const;
    // Whether a newcomer owned by `owner` gets a slot; closes the connection that makes room for it.
    bool admit(const std::optional<uid_t>& owner);
    // Reads the owners of the connections not known yet (and of `newcomer`'s socket) unless that was done
    // less than ownerLookupInterval ago, in which case it is done when the interval is over; then closes
    // what other users hold beyond their share. Returns the newcomer's owner when it was found.
    std::optional<uid_t> learnOwners(quint64 newcomer = 0);
    void keepOtherUsersToTheirShare();
    void route(HTTPConnection* connection, const HTTPRequest& request);
    void deliver(quint64 id, const HTTPResponse& response);
    void closed(quint64 id);
    // Open connections that count against maxConnections.
    int activeConnectionCount() const { return int(m_connections.size()) - m_heldPrompts; }

    const HTTPServerLimits m_limits;
    BridgeRouter m_router;
    QPointer<ClaudePendingRequestRegistry> m_registry;
    LoopbackListener m_listener;
    QMap<quint64, Slot> m_connections; // by id, so oldest first
    int m_heldPrompts = 0;             // slots with heldPrompt set
    const uid_t m_ownUid;
    quint64 m_serverEnd = 0; // our end of every connection, for TCPPeerOwners
    QElapsedTimer m_lastOwnerLookup;
    QTimer m_ownerLookupTimer;
    quint64 m_nextConnectionID = 1;
    QByteArray m_readBuffer; // every read lands here first; all connections share it (one thread)
};

} // namespace quorrel
