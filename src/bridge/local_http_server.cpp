// SPDX-License-Identifier: MIT
#include "bridge/local_http_server.h"

#include "bridge/tcp_peer_owners.h"
#include "claude/claude_pending_request_registry.h"

#include <QSet>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorrel {

namespace {

HTTPServerLimits withRequestTimeout(std::chrono::milliseconds requestTimeout) {
    HTTPServerLimits limits;
    limits.requestTimeout = requestTimeout;
    return limits;
}

} // namespace

LocalHTTPServer::LocalHTTPServer(QString token, AgentSessionStore* store,
                                 ClaudePendingRequestRegistry* registry, HTTPServerLimits limits,
                                 std::chrono::milliseconds permissionTimeout, QObject* parent)
    : QObject(parent), m_limits(limits), m_router(std::move(token), store, registry, permissionTimeout),
      m_registry(registry),
      m_listener(
          m_limits.listenBacklog, m_limits.acceptsPerWakeUp, m_limits.acceptPauseWhenExhausted,
          [this](int descriptor, const sockaddr_in& peer) { accept(descriptor, peer); }, this),
      m_ownUid(::geteuid()), m_ownerLookupTimer(this),
      m_readBuffer(m_limits.maxReadBytes, Qt::Uninitialized) {
    m_ownerLookupTimer.setSingleShot(true);
    connect(&m_ownerLookupTimer, &QTimer::timeout, this, [this] {
        if (activeConnectionCount() >= m_limits.ownerLookupFrom)
            learnOwners();
    });
}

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
    if (Result<void> listening = m_listener.listen(port); !listening)
        return listening;
    m_serverEnd = TCPPeerOwners::endKey(quint32(htonl(INADDR_LOOPBACK)), m_listener.port());
    return {};
}

void LocalHTTPServer::stop() {
    m_listener.close();
    // A hook still waiting for the user's answer gets the fallback rather than a dropped connection. The
    // registry answers through deliver(), which writes the response and closes the connection.
    m_ownerLookupTimer.stop();
    QStringList waiting;
    for (const Slot& slot : std::as_const(m_connections)) {
        if (slot.connection->state() == HTTPConnection::State::routing && slot.connection->waitingFor())
            waiting.append(*slot.connection->waitingFor());
    }
    if (m_registry) {
        for (const QString& requestID : std::as_const(waiting))
            m_registry->cancel(requestID);
    }
    const QList<quint64> remaining = m_connections.keys();
    for (quint64 id : remaining) {
        if (HTTPConnection* connection = m_connections.value(id).connection)
            connection->close();
    }
}

bool LocalHTTPServer::isListening() const {
    return m_listener.isListening();
}

quint16 LocalHTTPServer::port() const {
    return m_listener.port();
}

void LocalHTTPServer::setAnswerPermissionRequestsImmediately(bool immediately) {
    m_router.setAnswerPermissionRequestsImmediately(immediately);
}

void LocalHTTPServer::accept(int fd, const sockaddr_in& peer) {
    Slot slot;
    if (peer.sin_family == AF_INET)
        slot.client = TCPPeerOwners::endKey(quint32(peer.sin_addr.s_addr), ntohs(peer.sin_port));
    if (activeConnectionCount() >= m_limits.ownerLookupFrom)
        slot.owner = learnOwners(slot.client);
    if (!admit(slot.owner)) {
        ::close(fd);
        return;
    }

    const quint64 id = m_nextConnectionID++;
    auto* connection = new HTTPConnection(
        id, fd, m_limits, &m_readBuffer,
        [this](HTTPConnection* routed, const HTTPRequest& request) { route(routed, request); },
        [this](quint64 gone) { closed(gone); },
        [registry = m_registry](const QString& requestID) {
            // Claude Code stops a waiting hook when the user answers the prompt in its terminal first.
            if (registry)
                registry->withdraw(requestID);
        },
        this);
    slot.connection = connection;
    m_connections.insert(id, slot);
    connection->start();
}

LocalHTTPServer::Standing LocalHTTPServer::standing(const std::optional<uid_t>& owner) const {
    if (!owner)
        return Standing::unknown;
    return *owner == m_ownUid ? Standing::ownUser : Standing::otherUser;
}

bool LocalHTTPServer::admit(const std::optional<uid_t>& owner) {
    const Standing newcomer = standing(owner);
    if (newcomer == Standing::otherUser) {
        const auto held = std::count_if(m_connections.cbegin(), m_connections.cend(),
                                        [&](const Slot& slot) { return slot.owner == owner; });
        if (held >= m_limits.maxConnectionsPerOtherUser)
            return false;
    }
    if (activeConnectionCount() < m_limits.maxConnections)
        return true;
    // The oldest unfinished connection of the lowest standing makes room. Another user's newcomer can only
    // take the place of another user's connection; one whose owner is not known yet (it arrived since the
    // table was last read) is treated as the user's own.
    HTTPConnection* giving = nullptr;
    Standing givingStanding = Standing::ownUser;
    for (const Slot& slot : std::as_const(m_connections)) {
        const Standing held = standing(slot.owner);
        if (!slot.connection->isUnfinished() ||
            (newcomer == Standing::otherUser && held != Standing::otherUser))
            continue;
        if (!giving || held < givingStanding) {
            giving = slot.connection;
            givingStanding = held;
        }
    }
    if (!giving)
        return false;
    giving->close();
    return true;
}

std::optional<uid_t> LocalHTTPServer::learnOwners(quint64 newcomer) {
    QSet<quint64> unknown;
    for (const Slot& slot : std::as_const(m_connections)) {
        if (!slot.owner && slot.client != 0)
            unknown.insert(slot.client);
    }
    if (newcomer != 0)
        unknown.insert(newcomer);
    if (unknown.isEmpty())
        return std::nullopt;
    const auto interval = m_limits.ownerLookupInterval;
    if (m_lastOwnerLookup.isValid() && m_lastOwnerLookup.elapsed() < interval.count()) {
        // The table may be megabytes on a busy machine: it is read at most once per interval, and the
        // connections that arrive meanwhile are looked up together when it is over.
        if (!m_ownerLookupTimer.isActive())
            m_ownerLookupTimer.start(interval - std::chrono::milliseconds(m_lastOwnerLookup.elapsed()));
        return std::nullopt;
    }
    m_lastOwnerLookup.start();
    const QHash<quint64, uid_t> owners =
        TCPPeerOwners(QStringLiteral("/proc/net/tcp"), m_limits.ownerTableBytes).lookup(m_serverEnd, unknown);
    for (Slot& slot : m_connections) {
        if (!slot.owner && owners.contains(slot.client))
            slot.owner = owners.value(slot.client);
    }
    keepOtherUsersToTheirShare();
    if (newcomer != 0 && owners.contains(newcomer))
        return owners.value(newcomer);
    return std::nullopt;
}

void LocalHTTPServer::keepOtherUsersToTheirShare() {
    // Connections accepted before their owner was known may exceed a user's share: the newest unfinished
    // ones beyond it are closed.
    QHash<uid_t, int> held;
    QList<HTTPConnection*> closing;
    for (const Slot& slot : std::as_const(m_connections)) {
        if (standing(slot.owner) != Standing::otherUser)
            continue;
        if (++held[*slot.owner] > m_limits.maxConnectionsPerOtherUser && slot.connection->isUnfinished())
            closing.append(slot.connection);
    }
    for (HTTPConnection* connection : std::as_const(closing))
        connection->close();
}

void LocalHTTPServer::route(HTTPConnection* connection, const HTTPRequest& request) {
    const quint64 id = connection->id();
    const std::optional<QString> waitingFor = m_router.handle(
        request, [server = QPointer<LocalHTTPServer>(this), id](const HTTPResponse& response) {
            if (server)
                server->deliver(id, response);
        });
    // The reply may already have been written (and the connection closed) inside handle().
    HTTPConnection* still = m_connections.value(id).connection;
    if (!still || still->state() != HTTPConnection::State::routing)
        return;
    still->setWaitingFor(waitingFor); // closes the connection when its client has gone meanwhile
    const auto slot = m_connections.find(id);
    if (!waitingFor || slot == m_connections.end())
        return;
    if (m_heldPrompts >= m_limits.maxHeldPrompts) {
        // The registry answers with the fallback through deliver(), which closes the connection.
        if (m_registry)
            m_registry->cancel(*waitingFor);
        return;
    }
    // From now on the connection waits for the user, in room of its own.
    slot->heldPrompt = true;
    ++m_heldPrompts;
}

void LocalHTTPServer::deliver(quint64 id, const HTTPResponse& response) {
    const auto slot = m_connections.find(id);
    if (slot == m_connections.end())
        return;
    if (slot->heldPrompt) {
        slot->heldPrompt = false;
        --m_heldPrompts;
    }
    slot->connection->deliver(response);
}

void LocalHTTPServer::closed(quint64 id) {
    const auto slot = m_connections.find(id);
    if (slot == m_connections.end())
        return;
    if (slot->heldPrompt)
        --m_heldPrompts;
    m_connections.erase(slot);
}

} // namespace quorrel
