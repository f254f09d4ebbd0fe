// SPDX-License-Identifier: MIT
#include "support/websocket_server_connection.h"

#include "codex/websocket_frame_session.h"
#include "codex/websocket_handshake.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTcpSocket>

namespace quorrel::testing {

namespace {

// Upper bound on the buffered upgrade request; a request whose blank line has not come within 16
// KiB is dropped.
constexpr qsizetype maxRequestBytes = 16 * 1024;

// Lines are split on '\n' and names and values trimmed, so "Upgrade: websocket\r" matches
// "upgrade" case-insensitively and yields "websocket"; the first matching line wins, and a missing
// header gives empty.
QByteArray headerValue(const QByteArray& request, QByteArrayView name) {
    for (const QByteArray& line : request.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// A graceful disconnect, letting queued writes go out first; a device of another type is left as
// it is.
void closeSocket(QIODevice* socket) {
    if (auto* local = qobject_cast<QLocalSocket*>(socket))
        local->disconnectFromServer();
    else if (auto* tcp = qobject_cast<QTcpSocket*>(socket))
        tcp->disconnectFromHost();
}

// An immediate close that discards anything still queued for writing.
void abortSocket(QIODevice* socket) {
    if (auto* local = qobject_cast<QLocalSocket*>(socket))
        local->abort();
    else if (auto* tcp = qobject_cast<QTcpSocket*>(socket))
        tcp->abort();
}

} // namespace

// The socket is reparented so it is deleted with this connection; `m_gone` makes `disconnected`
// fire at most once.
WebSocketServerConnection::WebSocketServerConnection(QIODevice* socket, Options options, QObject* parent)
    : QObject(parent), m_socket(socket), m_options(std::move(options)) {
    m_socket->setParent(this);
    connect(m_socket, &QIODevice::readyRead, this, &WebSocketServerConnection::onReadable);
    const auto gone = [this] {
        if (m_gone)
            return;
        m_gone = true;
        m_open = false;
        Q_EMIT disconnected();
    };
    if (auto* local = qobject_cast<QLocalSocket*>(m_socket))
        connect(local, &QLocalSocket::disconnected, this, gone);
    else if (auto* tcp = qobject_cast<QTcpSocket*>(m_socket))
        connect(tcp, &QTcpSocket::disconnected, this, gone);
    // Bytes that arrived before construction raise no new readyRead, so reading is queued until
    // the event loop runs, after the creator has connected its signals.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &WebSocketServerConnection::onReadable, Qt::QueuedConnection);
}

WebSocketServerConnection::~WebSocketServerConnection() = default;

// Before the upgrade, bytes go to the request parser; after it, reads of at most 64 KiB feed the
// session, its replies are written, and each message is emitted.
void WebSocketServerConnection::onReadable() {
    if (!m_session) {
        readRequest();
        return;
    }
    // A slot may delete this connection, so `guard` is checked after every emission before
    // touching members.
    QPointer<WebSocketServerConnection> guard(this);
    while (guard && m_session && m_socket->bytesAvailable() > 0) {
        m_session->receive(m_socket->read(64 * 1024));
        writeOutput();
        for (const WebSocketFrameSession::Message& message : m_session->takeMessages()) {
            switch (message.kind) {
            case WebSocketFrameSession::Kind::text:
                Q_EMIT textReceived(message.payload);
                break;
            case WebSocketFrameSession::Kind::binary:
                Q_EMIT binaryReceived(message.payload);
                break;
            case WebSocketFrameSession::Kind::pong:
                Q_EMIT pongReceived(message.payload);
                break;
            }
            if (!guard)
                return;
        }
        // Once the client's close frame has arrived, `isOpen` turns false before the signal, and
        // no further data is read.
        if (m_session->closeReceived()) {
            m_open = false;
            Q_EMIT closeReceived(m_session->closeCodeReceived(), m_session->closeReasonReceived());
            if (!guard)
                return;
            // The server closes the stream first once close frames have crossed.
            closeSocket(m_socket);
            return;
        }
        // A protocol failure in the session ends the connection without any signal besides the
        // later `disconnected`.
        if (!m_session->failure().isEmpty()) {
            m_open = false;
            closeSocket(m_socket);
            return;
        }
    }
}

void WebSocketServerConnection::readRequest() {
    // Reads no more than the room left, so `m_request` never exceeds the limit: with 16000 bytes
    // buffered, at most 384 more are read.
    m_request.append(m_socket->read(maxRequestBytes - m_request.size()));
    const qsizetype end = m_request.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_request.size() >= maxRequestBytes)
            drop();
        return;
    }
    // Bytes past the blank line are the client's first frames, sent without waiting for the reply.
    const QByteArray rest = m_request.mid(end + 4);
    const QByteArray request = m_request.first(end);
    const QByteArray key = headerValue(request, "sec-websocket-key");
    // Anything but a GET with a Sec-WebSocket-Key and an Upgrade of websocket gets 400 and a
    // close.
    if (!request.startsWith("GET ") || key.isEmpty() ||
        headerValue(request, "upgrade").compare("websocket", Qt::CaseInsensitive) != 0) {
        m_socket->write("HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\n\r\n");
        closeSocket(m_socket);
        return;
    }
    QByteArray reply = "HTTP/1.1 101 Switching Protocols\r\nconnection: Upgrade\r\nupgrade: websocket\r\n"
                       "sec-websocket-accept: ";
    // `wrongAccept` hashes the key with an "x" appended, so the accept value belongs to another
    // key.
    reply.append(websocket_handshake::acceptFor(m_options.upgrade == Upgrade::wrongAccept ? key + "x" : key));
    reply.append("\r\n");
    for (const QByteArray& header : std::as_const(m_options.extraHeaders))
        reply.append(header + "\r\n");
    reply.append("\r\n");
    // The reply is built before the switch so `closeMidHandshake` can send its first half; `never`
    // and `refuse` leave the session unset and the socket open.
    switch (m_options.upgrade) {
    case Upgrade::never:
        return;
    case Upgrade::refuse:
        m_socket->write("HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n");
        return;
    case Upgrade::closeMidHandshake:
        m_socket->write(reply.first(reply.size() / 2));
        closeSocket(m_socket);
        return;
    case Upgrade::normal:
    case Upgrade::wrongAccept:
        break;
    }
    m_socket->write(reply);
    m_request.clear();
    // The session starts only after the 101 has been written, so frames it queues never precede
    // the handshake reply.
    m_session = std::make_unique<WebSocketFrameSession>(
        WebSocketFrameSession::Options{WebSocketFrameSession::Role::server, m_options.maxMessageBytes, true});
    m_open = true;
    QPointer<WebSocketServerConnection> guard(this);
    // `opened` is emitted before the early frames are fed, so a listener connected in that slot
    // receives them.
    Q_EMIT opened();
    if (guard && m_session && !rest.isEmpty()) {
        m_session->receive(rest);
        writeOutput();
    }
    if (guard && m_socket->bytesAvailable() > 0)
        onReadable();
}

// The session's pending bytes (pongs, close replies, queued messages) are written in one go.
void WebSocketServerConnection::writeOutput() {
    if (const QByteArray out = m_session->takeOutput(); !out.isEmpty())
        m_socket->write(out);
}

void WebSocketServerConnection::sendText(const QByteArray& utf8) {
    // Does nothing before the upgrade or when the session declines to queue.
    if (m_session && m_session->queueText(utf8))
        writeOutput();
}

void WebSocketServerConnection::sendBinary(const QByteArray& bytes) {
    if (m_session && m_session->queueBinary(bytes))
        writeOutput();
}

void WebSocketServerConnection::sendPing(const QByteArray& payload) {
    if (m_session && m_session->queuePing(payload))
        writeOutput();
}

void WebSocketServerConnection::close(quint16 code, const QByteArray& reason) {
    if (m_session && m_session->queueClose(code, reason))
        writeOutput();
}

// Bypasses the session, so it works even before or without an upgrade.
void WebSocketServerConnection::sendRaw(const QByteArray& bytes) {
    m_socket->write(bytes);
}

void WebSocketServerConnection::drop() {
    m_open = false;
    // Queued output is let through with a graceful disconnect; with nothing queued the socket is
    // aborted.
    if (m_socket->bytesToWrite() > 0)
        closeSocket(m_socket);
    else
        abortSocket(m_socket);
}

QByteArray WebSocketServerConnection::frame(quint8 opcode, const QByteArray& payload, bool fin) {
    QByteArray out;
    // FIN is bit 0x80 and the opcode the low four bits; with no mask bit the frame is unmasked.
    out.append(char((fin ? 0x80 : 0) | (opcode & 0x0F)));
    const auto size = quint64(payload.size());
    if (size < 126) {
        out.append(char(size));
    } else if (size <= 0xFFFF) {
        out.append(char(126));
        out.append(char(size >> 8));
        out.append(char(size & 0xFF));
    } else {
        out.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char((size >> shift) & 0xFF));
    }
    out.append(payload);
    return out;
}

} // namespace quorrel::testing
