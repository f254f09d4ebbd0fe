// SPDX-License-Identifier: MIT
#include "codex/websocket_client.h"

#include "base/utf8.h"
#include "codex/unix_socket_peer.h"
#include "codex/websocket_frame_session.h"
#include "codex/websocket_handshake.h"

#include <QLocalSocket>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <unistd.h>

namespace quorrel {

namespace {

// Read in slices of this size, and let the socket buffer no more: a fast peer is held back by the kernel,
// not by our memory.
constexpr qint64 readChunkBytes = 64 * 1024;
// What is kept of a program's standard error: the end, where its last message is.
constexpr qsizetype errorTailBytes = 4096;

// The last line of `text` that is not blank.
QString lastLine(const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (const QByteArray line = it->trimmed(); !line.isEmpty())
            return QString::fromUtf8(line);
    return {};
}

// Reading pauses while more than this waits to be written (pong answers pile up otherwise when a peer sends
// pings but does not read), and resumes as the socket drains.
constexpr qint64 writeBacklogBytes = 1024 * 1024;

} // namespace

struct WebSocketClient::Private {
    WebSocketClient* q;
    Limits limits;
    State state = State::unconnected;
    QIODevice* device = nullptr; // a QLocalSocket, a QTcpSocket or a QProcess, ours alone
    QByteArray errorTail;        // the end of a program's standard error
    QByteArray host;             // the Host header
    QByteArray key;              // our Sec-WebSocket-Key
    QByteArray reply;            // the upgrade reply so far
    std::unique_ptr<WebSocketFrameSession> session;
    QList<QByteArray> inbox; // messages read and not yet emitted
    bool delivering = false;
    bool peerGone = false; // the stream has ended; judged once what came before it is read
    bool refused = false;  // the connection ended on something the server sent that this client refuses
    bool closeSent = false;
    OneShotTimers& timers;
    std::unique_ptr<OneShotTimers::Timer> handshakeTimer; // while the upgrade reply is awaited
    std::unique_ptr<OneShotTimers::Timer> closeTimer;     // while the peer's close is awaited
    // closed() owed by a call of the user's (open, close, abort), emitted from the event loop.
    std::optional<QString> owedClosed;
    // Inside connectToServer/connectToHost, which report an immediate failure before returning.
    bool opening = false;

    Private(WebSocketClient* owner, Limits l, OneShotTimers& t) : q(owner), limits(l), timers(t) {}

    void startHandshakeTimer() {
        handshakeTimer = timers.start(q, limits.handshakeTimeout, [this] {
            finish(QStringLiteral("no answer to the WebSocket upgrade within ") +
                       QString::number(limits.handshakeTimeout.count()) + QStringLiteral(" ms"),
                   false);
        });
    }

    void startCloseTimer() {
        closeTimer = timers.start(q, limits.closeTimeout, [this] {
            finish(QStringLiteral("the server did not answer the close within ") +
                       QString::number(limits.closeTimeout.count()) + QStringLiteral(" ms"),
                   false);
        });
    }

    ~Private() { release(false); }

    void start(QIODevice* socket, QByteArray hostHeader) {
        emitOwedClosed(); // a closed() still owed for the last connection comes before anything of this one
        refused = false;
        device = socket;
        host = std::move(hostHeader);
        key = websocket_handshake::newKey();
        reply.clear();
        errorTail.clear();
        inbox.clear();
        closeSent = false;
        peerGone = false;
        session.reset();
        state = State::connecting;
        startHandshakeTimer();
        QObject::connect(device, &QIODevice::readyRead, q, [this] { pump(); });
        QObject::connect(device, &QIODevice::bytesWritten, q, [this] { pump(); });
    }

    void onConnected() {
        if (auto* local = qobject_cast<QLocalSocket*>(device)) {
            const QString problem =
                unixSocketPeerProblem(unixSocketPeerUid(local->socketDescriptor()), ::geteuid());
            if (!problem.isEmpty()) {
                finish(problem, false);
                return;
            }
        }
        device->write(websocket_handshake::request(host, key));
    }

    // What a program that ended said last, as " (...)", or nothing.
    QString programMessage() const {
        if (!qobject_cast<QProcess*>(device))
            return {};
        const QString line = lastLine(errorTail);
        return line.isEmpty() ? QString() : QStringLiteral(" (") + line + QLatin1Char(')');
    }

    // The peer ended the stream: what it sent before still counts, then the end is judged.
    void onPeerClosed() {
        if (!device)
            return;
        peerGone = true;
        if (delivering)
            return; // a slot spins an event loop: the delivery under it reads on and comes back here
        QPointer<WebSocketClient> guard(q);
        pump(true);
        if (!guard || !device)
            return;
        const QString said = programMessage();
        if (state == State::connecting)
            finish(QStringLiteral("the server closed the connection during the upgrade") + said, false);
        else if (closeSent)
            finish({}, false); // we asked to close; the server just went first
        else if (session && session->midMessage())
            finish(QStringLiteral("the server closed the connection in the middle of a message") + said,
                   false);
        else
            finish(QStringLiteral("the server closed the connection without a close frame") + said, false);
    }

    void onError(const QString& what) {
        if (!device)
            return;
        if (state == State::connecting && reply.isEmpty())
            finish(QStringLiteral("cannot connect: ") + what, false);
        else
            finish(QStringLiteral("connection error: ") + what, false);
    }

    // Reads what the socket holds, as long as nothing else is being delivered and the write side keeps up.
    void pump(bool draining = false) {
        if (delivering || !device)
            return;
        QPointer<WebSocketClient> guard(q);
        while (guard && device) {
            if (state == State::connecting) {
                if (readReply())
                    continue;
                if (guard && device && peerGone && !draining && state == State::connecting)
                    onPeerClosed();
                return;
            }
            if (!draining && device->bytesToWrite() > writeBacklogBytes)
                return; // bytesWritten brings us back
            const QByteArray chunk = device->read(readChunkBytes);
            if (chunk.isEmpty()) {
                if (peerGone && !draining)
                    onPeerClosed();
                return;
            }
            if (!process(chunk))
                return;
        }
    }

    // Reads the upgrade reply; true while there may be more to read.
    bool readReply() {
        const qint64 room = std::max<qint64>(limits.maxHandshakeBytes - reply.size(), 0);
        const QByteArray chunk = device->read(room);
        if (chunk.isEmpty())
            return false;
        reply.append(chunk);
        const auto parsed = websocket_handshake::parseReply(reply, key, limits.maxHandshakeBytes);
        switch (parsed.status) {
        case websocket_handshake::Reply::Status::incomplete:
            return true;
        case websocket_handshake::Reply::Status::refused:
            finish(parsed.error, false);
            return false;
        case websocket_handshake::Reply::Status::accepted:
            break;
        }
        const QByteArray rest = reply.mid(parsed.length);
        reply.clear();
        handshakeTimer.reset();
        session = std::make_unique<WebSocketFrameSession>(WebSocketFrameSession::Options{
            WebSocketFrameSession::Role::client, limits.maxMessageBytes, false});
        state = State::open;
        QPointer<WebSocketClient> guard(q);
        Q_EMIT q->opened();
        if (!guard || state != State::open)
            return false;
        return rest.isEmpty() || process(rest);
    }

    // Hands bytes to the frame layer, writes what it owes, emits what it completed and ends the connection
    // when the frame layer says so. True while the connection goes on.
    bool process(QByteArrayView bytes) {
        session->receive(bytes);
        writeOutput();
        for (WebSocketFrameSession::Message& message : session->takeMessages())
            if (message.kind == WebSocketFrameSession::Kind::text)
                inbox.append(std::move(message.payload));
        QPointer<WebSocketClient> guard(q);
        deliver();
        if (!guard || !session)
            return false;
        if (!session->failure().isEmpty()) {
            refused = true;
            finish(session->failure(), true);
            return false;
        }
        if (session->closeReceived()) {
            finish(closeError(), true);
            return false;
        }
        return true;
    }

    QString closeError() const {
        const quint16 code = session->closeCodeReceived();
        if (closeSent || code == 1000 || code == 1001 || code == 1005)
            return {};
        QString error = QStringLiteral("the server closed the connection with code ") + QString::number(code);
        if (const QByteArray reason = session->closeReasonReceived(); !reason.isEmpty())
            error += QStringLiteral(": ") + QString::fromUtf8(reason);
        return error;
    }

    // One direct emission per message. A slot may close, abort or delete the client, or spin an event loop:
    // reading waits until the messages before are out, and nothing is emitted after closed().
    void deliver() {
        QPointer<WebSocketClient> guard(q);
        delivering = true;
        while (!inbox.isEmpty()) {
            const QByteArray message = inbox.takeFirst();
            Q_EMIT q->textReceived(message);
            if (!guard)
                return;
        }
        delivering = false;
    }

    void writeOutput() {
        if (!session || !device)
            return;
        if (const QByteArray out = session->takeOutput(); !out.isEmpty())
            device->write(out);
    }

    // Ends the connection and owes closed(error). `graceful` lets what is written go out before the socket
    // closes (our close frame); otherwise it is dropped at once. `deferred` emits closed() from the event
    // loop, for calls of the user's that must not call back into them.
    void finish(const QString& error, bool graceful, bool deferred = false) {
        release(graceful);
        state = State::unconnected;
        if (deferred || opening) {
            owedClosed = error;
            QMetaObject::invokeMethod(
                q, [this] { emitOwedClosed(); }, Qt::QueuedConnection);
            return;
        }
        Q_EMIT q->closed(error);
    }

    void emitOwedClosed() {
        if (!owedClosed)
            return;
        const QString error = *std::exchange(owedClosed, std::nullopt);
        Q_EMIT q->closed(error);
    }

    // Lets go of the socket without deleting it under a caller that may be inside one of its signals.
    void release(bool graceful) {
        handshakeTimer.reset();
        closeTimer.reset();
        session.reset();
        inbox.clear();
        reply.clear();
        delivering = false;
        QIODevice* socket = std::exchange(device, nullptr);
        if (!socket)
            return;
        QObject::disconnect(socket, nullptr, q, nullptr);
        auto* local = qobject_cast<QLocalSocket*>(socket);
        auto* tcp = qobject_cast<QTcpSocket*>(socket);
        if (auto* process = qobject_cast<QProcess*>(socket)) {
            // Its end of input lets the program finish on its own once our close frame is out; it is ended
            // when it does not. Deleting a QProcess kills what still runs.
            if (graceful && process->state() != QProcess::NotRunning) {
                process->closeWriteChannel();
                QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
                QTimer::singleShot(limits.closeTimeout, process, [process] { process->deleteLater(); });
                return;
            }
            process->deleteLater();
            return;
        }
        if (graceful && socket->bytesToWrite() > 0) {
            if (local)
                QObject::connect(local, &QLocalSocket::disconnected, local, &QObject::deleteLater);
            if (tcp)
                QObject::connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
            // A peer that stops reading must not keep the socket forever.
            QTimer::singleShot(limits.closeTimeout, socket, [socket] { socket->deleteLater(); });
            if (local)
                local->disconnectFromServer();
            if (tcp)
                tcp->disconnectFromHost();
            return;
        }
        if (local)
            local->abort();
        if (tcp)
            tcp->abort();
        socket->deleteLater();
    }
};

WebSocketClient::WebSocketClient(Limits limits, OneShotTimers& timers, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(this, limits, timers)) {}

WebSocketClient::~WebSocketClient() = default;

void WebSocketClient::openLocal(const QString& path) {
    if (d->state != State::unconnected)
        d->finish({}, false, true);
    auto* socket = new QLocalSocket;
    socket->setReadBufferSize(readChunkBytes);
    d->start(socket, "localhost");
    connect(socket, &QLocalSocket::connected, this, [this] { d->onConnected(); });
    connect(socket, &QLocalSocket::disconnected, this, [this] { d->onPeerClosed(); });
    connect(socket, &QLocalSocket::errorOccurred, this, [this, socket](QLocalSocket::LocalSocketError error) {
        if (error == QLocalSocket::PeerClosedError)
            d->onPeerClosed();
        else
            d->onError(socket->errorString());
    });
    d->opening = true;
    socket->connectToServer(path);
    d->opening = false;
}

void WebSocketClient::openTcp(const QString& host, quint16 port) {
    if (d->state != State::unconnected)
        d->finish({}, false, true);
    auto* socket = new QTcpSocket;
    socket->setReadBufferSize(readChunkBytes);
    socket->setProxy(QNetworkProxy::NoProxy);
    d->start(socket, QByteArray(host.toUtf8() + ':' + QByteArray::number(port)));
    connect(socket, &QTcpSocket::connected, this, [this] { d->onConnected(); });
    connect(socket, &QTcpSocket::disconnected, this, [this] { d->onPeerClosed(); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            d->onPeerClosed();
        else
            d->onError(socket->errorString());
    });
    d->opening = true;
    socket->connectToHost(host, port);
    d->opening = false;
}

void WebSocketClient::openProcess(QProcess* process) {
    if (d->state != State::unconnected)
        d->finish({}, false, true);
    process->setParent(nullptr);
    process->setReadChannel(QProcess::StandardOutput);
    d->start(process, "localhost");
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        d->errorTail.append(process->readAllStandardError());
        if (d->errorTail.size() > errorTailBytes)
            d->errorTail.remove(0, d->errorTail.size() - errorTailBytes);
    });
    connect(process, &QProcess::finished, this, [this, process] {
        d->errorTail.append(process->readAllStandardError());
        d->onPeerClosed();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            d->onError(process->program() + QStringLiteral(": ") + process->errorString());
    });
    if (process->state() == QProcess::Running) {
        QMetaObject::invokeMethod(
            this,
            [this, process] {
                if (d->device == process)
                    d->onConnected();
            },
            Qt::QueuedConnection);
    } else {
        connect(process, &QProcess::started, this, [this] { d->onConnected(); });
        if (process->state() == QProcess::NotRunning) // never started, or already failed to
            d->finish(process->program() + QStringLiteral(" is not running"), false, true);
    }
}

bool WebSocketClient::refusedServerInput() const {
    return d->refused;
}

bool WebSocketClient::sendText(const QByteArray& utf8) {
    if (d->state != State::open || !isValidUtf8(std::string_view(utf8.constData(), size_t(utf8.size()))))
        return false;
    if (!d->session->queueText(utf8))
        return false;
    d->writeOutput();
    return true;
}

void WebSocketClient::close(quint16 code, const QByteArray& reason) {
    switch (d->state) {
    case State::unconnected:
    case State::closing:
        return;
    case State::connecting:
        d->finish({}, false, true);
        return;
    case State::open:
        break;
    }
    d->session->queueClose(code, reason);
    d->closeSent = true;
    d->state = State::closing;
    d->startCloseTimer();
    d->writeOutput();
}

void WebSocketClient::abort() {
    if (d->state == State::unconnected)
        return;
    d->finish({}, false, true);
}

WebSocketClient::State WebSocketClient::state() const {
    return d->state;
}

qint64 WebSocketClient::bytesToWrite() const {
    return d->device ? d->device->bytesToWrite() : 0;
}

} // namespace quorrel
