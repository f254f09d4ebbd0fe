// SPDX-License-Identifier: MIT
#include "codex/codex_app_server_controller.h"

#include "base/enum_text.h"
#include "model/agent_session_store.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcessEnvironment>
#include <QTimer>

namespace quorrel {

namespace {

QTimer* singleShotTimer(QObject* parent) {
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    return timer;
}

// The folder itself when it exists, else its nearest existing ancestor: where the folder will appear.
QString nearestExisting(const QString& folder) {
    QDir dir(folder);
    while (!dir.exists() && !dir.isRoot()) {
        if (!dir.cdUp())
            break;
    }
    return dir.absolutePath();
}

} // namespace

QString toText(CodexAppServerController::State state) {
    static constexpr EnumText<CodexAppServerController::State> texts[] = {
        {CodexAppServerController::State::idle, "idle"},
        {CodexAppServerController::State::waiting, "waiting"},
        {CodexAppServerController::State::connecting, "connecting"},
        {CodexAppServerController::State::connected, "connected"},
    };
    static_assert(hasRowForEveryValue(texts));
    return textOf(texts, state);
}

CodexAppServerController::CodexAppServerController(AgentSessionStore* store,
                                                   CodexPendingRequestRegistry* registry,
                                                   CodexEndpoint endpoint, Timing timing, QObject* parent)
    : QObject(parent), m_endpoint(std::move(endpoint)), m_timing(timing),
      m_follower(new CodexThreadFollower(store, registry, m_endpoint.origin, timing.answerTimeout,
                                         timing.resumeAttempts, this)),
      m_handshakeTimer(singleShotTimer(this)), m_retryTimer(singleShotTimer(this)),
      m_graceTimer(singleShotTimer(this)), m_nextRetryPause(timing.retryPause) {
    connect(m_handshakeTimer, &QTimer::timeout, this,
            [this] { failed(QStringLiteral("no initialize reply in time")); });
    connect(m_retryTimer, &QTimer::timeout, this, &CodexAppServerController::attempt);
    connect(m_graceTimer, &QTimer::timeout, m_follower, &CodexThreadFollower::dropDisconnected);
}

CodexAppServerController::~CodexAppServerController() {
    // The client goes with us (a child) and drops the connection without a word; requests end unanswered.
    if (m_client)
        disconnect(m_client, nullptr, this, nullptr);
    m_follower->forget();
}

QString CodexAppServerController::socketPathFor(const QString& codexHome) {
    return codexHome + QStringLiteral("/app-server-control/app-server-control.sock");
}

QString CodexAppServerController::defaultCodexHome(const QProcessEnvironment& environment,
                                                   const QString& homeFolder) {
    const QString configured = environment.value(QStringLiteral("CODEX_HOME"));
    return configured.isEmpty() ? homeFolder + QStringLiteral("/.codex") : configured;
}

void CodexAppServerController::setState(State state, const QString& status) {
    m_state = state;
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged(status);
}

// ---- attaching

void CodexAppServerController::start() {
    if (m_state != State::idle)
        return;
    attempt();
}

void CodexAppServerController::attempt() {
    m_retryTimer->stop();
    if (m_client)
        return; // one attempt at a time
    // A missing socket (or a link left dangling by a daemon that was killed) cannot be connected to: wait
    // for it without an attempt that could only fail.
    if (!socketExists()) {
        wait();
        return;
    }
    setState(State::connecting, connectingStatus);
    m_initialized = false;
    auto* client = new WebSocketClient(this);
    m_client = client;
    connect(client, &WebSocketClient::opened, this, &CodexAppServerController::onOpened);
    connect(client, &WebSocketClient::textReceived, this, &CodexAppServerController::onMessage);
    connect(client, &WebSocketClient::closed, this, &CodexAppServerController::onClosed);
    m_handshakeTimer->start(m_timing.handshakeTimeout);
    if (throughProcess())
        client->openProcess(m_endpoint.startProcess());
    else
        client->openLocal(m_endpoint.socketPath);
}

bool CodexAppServerController::socketExists() const {
    return throughProcess() || QFileInfo::exists(m_endpoint.socketPath);
}

void CodexAppServerController::onOpened() {
    if (m_client)
        m_client->sendText(CodexThreadFollower::initializeRequest());
}

void CodexAppServerController::onMessage(const QByteArray& message) {
    if (!m_initialized) {
        const Result<void> checked = CodexThreadFollower::checkInitializeReply(message);
        if (!checked) {
            failed(checked.error().description);
            return;
        }
        m_handshakeTimer->stop();
        m_initialized = true;
        m_initializedAt = m_timing.clock();
        m_graceTimer->stop();
        if (m_watcher) {
            delete m_watcher; // the connection itself says when the server goes
            m_watcher = nullptr;
        }
        setState(State::connected, connectedStatus);
        m_follower->connectionOpened([client = m_client](const QByteArray& bytes) {
            if (client)
                client->sendText(bytes);
        });
        return;
    }
    const Result<CodexJSONRPC> decoded = CodexJSONRPC::decode(message);
    if (!decoded) {
        // What follows a message we cannot read cannot be trusted either.
        failed(QStringLiteral("unreadable message from the Codex app-server: ") +
               decoded.error().description);
        return;
    }
    m_follower->receive(decoded.value());
}

void CodexAppServerController::onClosed(const QString& error) {
    auto* client = qobject_cast<WebSocketClient*>(sender());
    if (!client || client != m_client)
        return;
    // The server went (stopped, updated, crashed) or dropped us after a while: look for it again at once, or
    // wait for a new socket when it took its own along. A server whose messages we refused would most likely
    // send the same again, and one that hangs up soon after accepting us and stays would most likely do it
    // again: those wait for the pause.
    if (m_initialized && !client->refusedServerInput() && (connectionLasted() || !socketExists())) {
        if (connectionLasted())
            m_nextRetryPause = m_timing.retryPause;
        dropClient();
        attempt();
        return;
    }
    if (!error.isEmpty())
        failed(error);
    else if (m_initialized)
        failed(QStringLiteral("the Codex app-server closed the connection soon after the handshake"));
    else
        failed(QStringLiteral("the connection closed during the handshake"));
}

bool CodexAppServerController::connectionLasted() const {
    return m_initialized && m_timing.clock() - m_initializedAt >= m_timing.healthyConnection;
}

void CodexAppServerController::failed(const QString& reason) {
    // Only a connection that lasted makes the pauses start over: resetting them on every initialize reply
    // let a daemon that fails each connection right after it be retried at the shortest pause for ever.
    if (connectionLasted())
        m_nextRetryPause = m_timing.retryPause;
    dropClient();
    // Retried after a growing pause, or sooner when the socket's folder changes.
    const std::chrono::milliseconds pause = m_nextRetryPause;
    m_nextRetryPause = std::min(m_nextRetryPause * 2, m_timing.longestRetryPause);
    watchFolders();
    m_retryTimer->start(pause);
    setState(State::waiting, QStringLiteral("Codex connection failed: ") + reason);
}

void CodexAppServerController::wait() {
    m_nextRetryPause = m_timing.retryPause;
    watchFolders();
    setState(State::waiting, waitingStatus);
}

void CodexAppServerController::watchFolders() {
    delete m_watcher;
    m_watcher = nullptr;
    if (throughProcess())
        return;
    m_watcher = new QFileSystemWatcher(this);
    QStringList folders{nearestExisting(QFileInfo(m_endpoint.socketPath).absolutePath())};
    // A restarted daemon may keep the link and only make a new socket where it points.
    const QFileInfo link(m_endpoint.socketPath);
    if (link.isSymLink()) {
        const QString target = nearestExisting(QFileInfo(link.symLinkTarget()).absolutePath());
        if (!folders.contains(target))
            folders.append(target);
    }
    m_watcher->addPaths(folders);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (m_state == State::waiting)
            QMetaObject::invokeMethod(this, &CodexAppServerController::attempt, Qt::QueuedConnection);
    });
}

void CodexAppServerController::dropClient() {
    m_handshakeTimer->stop();
    WebSocketClient* client = m_client;
    m_client = nullptr;
    if (m_initialized) {
        m_initialized = false;
        m_follower->connectionLost(QDateTime::currentDateTimeUtc());
        if (m_follower->hasDisconnected())
            m_graceTimer->start(m_timing.disconnectedGrace);
    }
    if (!client)
        return;
    disconnect(client, nullptr, this, nullptr);
    client->abort();
    client->deleteLater();
}

// ---- stopping

void CodexAppServerController::stop() {
    m_retryTimer->stop();
    m_handshakeTimer->stop();
    m_graceTimer->stop();
    delete m_watcher;
    m_watcher = nullptr;
    m_follower->forget();
    m_initialized = false;
    if (WebSocketClient* client = m_client) {
        m_client = nullptr;
        disconnect(client, nullptr, this, nullptr);
        if (client->state() == WebSocketClient::State::open) {
            client->close(1001);
            connect(client, &WebSocketClient::closed, client, &QObject::deleteLater);
        } else {
            client->abort();
            client->deleteLater();
        }
    }
    setState(State::idle, QString());
}

} // namespace quorrel
