// SPDX-License-Identifier: MIT
#include "bridge/local_http_server.h"

#include "base/bridge_wire.h"
#include "bridge/bearer_token.h"
#include "bridge/tcp_peer_owners.h"
#include "bridge/unix_socket_listener.h"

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

const HTTPResponse healthy{200, QByteArrayLiteral("{\"ok\":true}")};
const HTTPResponse unauthorized{401, QByteArrayLiteral("{\"error\":\"unauthorized\"}")};

} // namespace

LocalHTTPServer::LocalHTTPServer(HTTPRequestHandler* handler, HTTPServerLimits limits, OneShotTimers& timers,
                                 QObject* parent)
    : QObject(parent), m_limits(limits), m_timers(timers), m_handler(handler),
      m_listener(
          m_limits.listenBacklog, m_limits.acceptsPerWakeUp, m_limits.acceptPauseWhenExhausted,
          [this](int descriptor, const sockaddr_in& peer) { acceptLoopback(descriptor, peer); }, this),
      m_ownUid(::geteuid()), m_ownerLookupTimer(this),
      m_readBuffer(m_limits.maxReadBytes, Qt::Uninitialized) {
    m_entrances[loopbackEntrance] = Entrance{Origin::thisMachine(), QByteArray()};
    m_ownerLookupTimer.setSingleShot(true);
    connect(&m_ownerLookupTimer, &QTimer::timeout, this, [this] {
        if (activeConnectionCount() >= m_limits.ownerLookupFrom)
            learnOwners();
    });
}

LocalHTTPServer::~LocalHTTPServer() {
    stop();
}

Result<void> LocalHTTPServer::start(quint16 port, const QString& token) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (isListening())
        return Error{EISCONN, QStringLiteral("the bridge already listens on 127.0.0.1:%1").arg(this->port())};
    setToken(token);
    if (Result<void> listening = m_listener.listen(port); !listening)
        return listening;
    m_serverEnd = TCPPeerOwners::endKey(quint32(htonl(INADDR_LOOPBACK)), m_listener.port());
    return {};
}

Result<void> LocalHTTPServer::listenOnUnixSocket(const QString& path, const Origin& origin,
                                                 const QString& token) {
    Q_ASSERT(QThread::currentThread() == thread());
    const int entrance = m_nextEntrance++;
    auto listener = std::make_unique<UnixSocketListener>(
        m_limits.listenBacklog, m_limits.acceptsPerWakeUp, m_limits.acceptPauseWhenExhausted, m_ownUid,
        [this, entrance](int descriptor) {
            // The listener let only our own user's connections through.
            Slot slot;
            slot.entrance = entrance;
            slot.owner = m_ownUid;
            open(descriptor, slot);
        },
        this);
    if (Result<void> listening = listener->listen(path); !listening)
        return listening;
    m_entrances[entrance] = Entrance{origin, token.toUtf8()};
    m_unixListeners[entrance] = std::move(listener);
    return {};
}

void LocalHTTPServer::stop() {
    m_listener.close();
    m_unixListeners.clear(); // removes their socket files
    for (auto entrance = m_entrances.begin(); entrance != m_entrances.end();) {
        if (entrance->first == loopbackEntrance)
            ++entrance;
        else
            entrance = m_entrances.erase(entrance);
    }
    m_ownerLookupTimer.stop();
    closeConnections([](const Slot&) { return true; });
}

void LocalHTTPServer::closeUnixSocket(const QString& path) {
    Q_ASSERT(QThread::currentThread() == thread());
    const auto listener = std::find_if(m_unixListeners.begin(), m_unixListeners.end(),
                                       [&path](const auto& entry) { return entry.second->path() == path; });
    if (listener == m_unixListeners.end())
        return;
    const int entrance = listener->first;
    m_unixListeners.erase(listener); // removes its socket file
    // From here on nothing carries its token: a request read meanwhile is refused.
    m_entrances.erase(entrance);
    closeConnections([entrance](const Slot& slot) { return slot.entrance == entrance; });
}

void LocalHTTPServer::closeConnections(const std::function<bool(const Slot&)>& leaving) {
    // A hook still waiting for the user's answer gets the fallback rather than a dropped connection. The
    // handler answers through deliver(), which writes the response and closes the connection.
    QStringList waiting;
    QList<quint64> closing;
    for (auto slot = m_connections.cbegin(); slot != m_connections.cend(); ++slot) {
        if (!leaving(*slot))
            continue;
        closing.append(slot.key());
        if (slot->connection->state() == HTTPConnection::State::routing && slot->connection->waitingFor())
            waiting.append(*slot->connection->waitingFor());
    }
    for (const QString& held : std::as_const(waiting))
        m_handler->release(held);
    for (quint64 id : std::as_const(closing)) {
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

void LocalHTTPServer::setToken(const QString& token) {
    m_entrances[loopbackEntrance].token = token.toUtf8();
}

void LocalHTTPServer::acceptLoopback(int fd, const sockaddr_in& peer) {
    Slot slot;
    slot.entrance = loopbackEntrance;
    if (peer.sin_family == AF_INET)
        slot.client = TCPPeerOwners::endKey(quint32(peer.sin_addr.s_addr), ntohs(peer.sin_port));
    if (activeConnectionCount() >= m_limits.ownerLookupFrom)
        slot.owner = learnOwners(slot.client);
    open(fd, slot);
}

void LocalHTTPServer::open(int fd, Slot slot) {
    if (!admit(slot.owner)) {
        ::close(fd);
        return;
    }

    const quint64 id = m_nextConnectionID++;
    auto* connection = new HTTPConnection(
        id, fd, m_limits, m_timers, &m_readBuffer,
        [this](HTTPConnection* routed, const HTTPRequest& request) { route(routed, request); },
        [this](quint64 gone) { closed(gone); },
        // Claude Code stops a waiting hook when the user answers the prompt in its terminal first.
        [this](const QString& held) { m_handler->withdraw(held); }, this);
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
    const auto arrived = m_connections.constFind(id);
    const auto entrance =
        arrived == m_connections.cend() ? m_entrances.end() : m_entrances.find(arrived->entrance);
    if (request.method == "GET" && request.path == bridge_wire::healthRoute) {
        deliver(id, healthy);
        return;
    }
    const std::optional<std::string> token = request.bearerToken();
    if (entrance == m_entrances.end() || !token || !bearerTokenMatches(*token, entrance->second.token)) {
        deliver(id, unauthorized);
        return;
    }
    const Origin origin = entrance->second.origin;
    const std::optional<QString> waitingFor = m_handler->handle(
        request, origin, [server = QPointer<LocalHTTPServer>(this), id](const HTTPResponse& response) {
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
        // The handler answers through deliver(), which closes the connection.
        m_handler->release(*waitingFor);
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
