// SPDX-License-Identifier: MIT
#include "codex/codex_app_server_controller.h"

#include "codex/codex_process_group.h"

#include <QNetworkProxy>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorrel {

namespace {

QString webSocketURL(quint16 port) {
    return QStringLiteral("ws://127.0.0.1:") + QString::number(port);
}

QTimer* singleShotTimer(QObject* parent) {
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    return timer;
}

} // namespace

QString toText(CodexAppServerController::State state) {
    switch (state) {
    case CodexAppServerController::State::idle:
        return QStringLiteral("idle");
    case CodexAppServerController::State::starting:
        return QStringLiteral("starting");
    case CodexAppServerController::State::connected:
        return QStringLiteral("connected");
    case CodexAppServerController::State::silent:
        return QStringLiteral("silent");
    }
    return {};
}

CodexAppServerController::CodexAppServerController(AgentSessionStore* store,
                                                   CodexPendingRequestRegistry* registry, Timing timing,
                                                   QObject* parent)
    : QObject(parent), m_registry(registry), m_timing(timing),
      m_child(new CodexProcessGroup(timing.terminateChecks, timing.terminateCheckInterval, this)),
      m_follower(new CodexThreadFollower(store, registry, timing.answerTimeout, timing.resumeAttempts, this)),
      m_handshakeTimer(singleShotTimer(this)), m_retryTimer(singleShotTimer(this)) {
    connect(m_child, &CodexProcessGroup::started, this, &CodexAppServerController::attemptConnection);
    connect(m_child, &CodexProcessGroup::failedToStart, this, [this](const QString& reason) {
        m_state = State::idle;
        finishStart(Error{Error::notRunning,
                          QStringLiteral("cannot launch ") + executable + QStringLiteral(": ") + reason});
    });
    connect(m_child, &CodexProcessGroup::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) { onProcessFinished(exitCode, int(status)); });
    connect(m_handshakeTimer, &QTimer::timeout, this, [this] {
        attemptFailed(
            Error{ETIMEDOUT, webSocketURL(m_port) + QStringLiteral(": no initialize reply in time")});
    });
    connect(m_retryTimer, &QTimer::timeout, this, &CodexAppServerController::retryOrGiveUp);
}

// The process group, a child object, kills whatever of the child still runs.
CodexAppServerController::~CodexAppServerController() = default;

QString CodexAppServerController::remoteCommand(quint16 port) {
    return QStringLiteral("codex --remote ") + webSocketURL(port);
}

Result<quint16> CodexAppServerController::freePort() {
    // Whatever went wrong, the caller learns that no port could be had (EADDRINUSE); the description keeps
    // the real reason.
    const auto failure = [](int errnoValue) {
        return Error{EADDRINUSE, QStringLiteral("no free loopback port for the Codex app-server: ") +
                                     QString::fromLocal8Bit(std::strerror(errnoValue))};
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failure(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(error);
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(error);
    }
    ::close(fd);
    return quint16(ntohs(address.sin_port));
}

// ---- start

void CodexAppServerController::start(StartReply reply) {
    if (m_child->hasChild()) {
        if (reply)
            reply(Result<void>());
        return;
    }
    const Result<quint16> port = freePort();
    if (!port) {
        if (reply)
            reply(port.error());
        return;
    }
    m_port = port.value();
    m_startReply = std::move(reply);
    m_attempt = 0;
    m_lastAttemptError.reset();
    launch();
}

void CodexAppServerController::launch() {
    m_state = State::starting;
    m_child->start(executable, {QStringLiteral("codex"), QStringLiteral("app-server"),
                                QStringLiteral("--listen"), webSocketURL(m_port)});
}

void CodexAppServerController::onProcessFinished(int exitCode, int exitStatus) {
    if (m_state != State::starting)
        return; // a connected child that ends is noticed through its socket
    if (exitStatus != QProcess::NormalExit || exitCode != notFoundExitStatus)
        return; // the attempts run their course, as with a child that never listens
    // env(1) could not find codex: no attempt can ever succeed.
    stopTimers();
    discardSocket(m_socket);
    m_socket = nullptr;
    m_child->forget();
    m_state = State::idle;
    finishStart(Error{ENOENT, notFoundOnPathMessage});
}

void CodexAppServerController::attemptConnection() {
    ++m_attempt;
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setProxy(QNetworkProxy::NoProxy);
    // The app-server's own limit on a message; anything larger is not a frame of its and closes the
    // connection instead of being gathered in memory.
    socket->setMaxAllowedIncomingMessageSize(maxIncomingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(maxIncomingMessageBytes);
    m_socket = socket;
    const QString url = webSocketURL(m_port);

    connect(socket, &QWebSocket::connected, this,
            [socket] { socket->sendTextMessage(QString::fromUtf8(initializeRequest())); });
    const auto onFirstFrame = [this, socket](const QByteArray& bytes) {
        if (socket != m_socket || m_state != State::starting)
            return;
        const Result<void> checked = checkInitializeReply(bytes);
        if (!checked) {
            attemptFailed(checked.error());
            return;
        }
        stopTimers();
        beginReceiving(socket);
        finishStart(Result<void>());
    };
    connect(socket, &QWebSocket::textMessageReceived, this,
            [onFirstFrame](const QString& text) { onFirstFrame(text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, onFirstFrame);
    // Qt reports a refused or broken connection with error() and disconnected(), in either order.
    const auto onFailure = [this, socket, url] {
        if (socket != m_socket || m_state != State::starting)
            return;
        const QString reason = socket->error() != QAbstractSocket::UnknownSocketError
                                   ? socket->errorString()
                                   : QStringLiteral("the connection closed before the initialize reply");
        attemptFailed(Error{Error::other, url + QStringLiteral(": ") + reason});
    };
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, onFailure);
    connect(socket, &QWebSocket::disconnected, this, onFailure);

    m_handshakeTimer->start(m_timing.handshakeTimeout);
    socket->open(QUrl(url));
}

void CodexAppServerController::attemptFailed(const Error& error) {
    stopTimers();
    discardSocket(m_socket);
    m_socket = nullptr;
    m_lastAttemptError = error;
    m_retryTimer->start(m_timing.connectRetryPause);
}

void CodexAppServerController::retryOrGiveUp() {
    if (m_attempt < m_timing.connectAttempts) {
        attemptConnection();
        return;
    }
    m_state = State::idle;
    const Error failure = m_lastAttemptError.value_or(Error{});
    // The start fails once the child is gone, so that nothing of it outlives the failure. The reply is taken
    // now: a start() in the meantime is a new one with a reply of its own.
    StartReply reply = std::exchange(m_startReply, {});
    m_child->terminate([reply, failure] {
        if (reply)
            reply(failure);
    });
}

void CodexAppServerController::finishStart(const Result<void>& outcome) {
    if (outcome.ok())
        m_state = State::connected;
    if (StartReply reply = std::exchange(m_startReply, {}))
        reply(outcome);
}

void CodexAppServerController::stopTimers() {
    m_handshakeTimer->stop();
    m_retryTimer->stop();
}

void CodexAppServerController::discardSocket(QWebSocket* socket) {
    if (!socket)
        return;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

// ---- receiving

void CodexAppServerController::beginReceiving(QWebSocket* socket) {
    disconnect(socket, nullptr, this, nullptr);
    m_follower->setSend([target = QPointer<QWebSocket>(socket)](const QByteArray& bytes) {
        if (target)
            target->sendTextMessage(QString::fromUtf8(bytes));
    });
    // Frames are handled one at a time, in arrival order, as the socket delivers them: nothing polls.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onFrame(socket, text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray& bytes) { onFrame(socket, bytes); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == m_socket)
            endReceiving();
    });
}

void CodexAppServerController::endReceiving() {
    // The socket stays recorded: answers to requests already waiting are still sent on it.
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
    if (m_state == State::connected)
        m_state = State::silent;
}

void CodexAppServerController::onFrame(QWebSocket* socket, const QByteArray& bytes) {
    if (socket != m_socket || m_state != State::connected)
        return;
    const Result<CodexJSONRPC> decoded = CodexJSONRPC::decode(bytes);
    if (!decoded) {
        // One bad frame ends the processing of this connection: what follows cannot be trusted either.
        endReceiving();
        return;
    }
    m_follower->receive(decoded.value());
}

// ---- stop

void CodexAppServerController::stop(StopReply reply) {
    stopTimers();
    const bool wasStarting = m_state == State::starting;
    endReceiving();
    if (QWebSocket* socket = m_socket) {
        m_socket = nullptr;
        if (wasStarting) {
            discardSocket(socket);
        } else {
            disconnect(socket, nullptr, this, nullptr);
            if (socket->state() == QAbstractSocket::UnconnectedState) {
                socket->deleteLater(); // the connection is long gone (silent)
            } else {
                socket->close(QWebSocketProtocol::CloseCodeGoingAway);
                socket->flush();
                // Deleted once the close handshake is over; the child's end closes it at the latest.
                connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            }
        }
    }
    m_follower->reset();
    m_follower->setSend({});
    m_state = State::idle;
    if (m_startReply)
        finishStart(
            Error{Error::notRunning, QStringLiteral("the Codex app-server was stopped while starting")});

    // Every waiting request ends now; its answer goes nowhere, as the socket is closed.
    m_registry->shutdown();
    m_child->terminate(std::move(reply));
}

} // namespace quorrel
