// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QObject>
#include <memory>

namespace quorrel {
class WebSocketFrameSession;
}

namespace quorrel::testing {

// The server end of one WebSocket connection over a QLocalSocket or a QTcpSocket: it reads the upgrade
// request, answers it, then speaks through the frame session in server role. It can misbehave on command:
// answer the upgrade wrongly or never, and write raw bytes (a frame cut short, a frame of any kind) past the
// frame layer.
class WebSocketServerConnection : public QObject {
    Q_OBJECT
public:
    enum class Upgrade {
        normal,
        never,             // read the request, answer nothing
        wrongAccept,       // 101 with a Sec-WebSocket-Accept for another key
        refuse,            // HTTP/1.1 403 Forbidden
        closeMidHandshake, // half of the 101 reply, then the connection is closed
    };
    struct Options {
        Upgrade upgrade = Upgrade::normal;
        quint64 maxMessageBytes = 16 * 1024 * 1024;
        // Header lines added to the 101 reply, without line ends.
        QList<QByteArray> extraHeaders;
    };

    // Takes `socket` (connected) over.
    WebSocketServerConnection(QIODevice* socket, Options options, QObject* parent = nullptr);
    ~WebSocketServerConnection() override;

    bool isOpen() const { return m_open; }

    void sendText(const QByteArray& utf8);
    void sendBinary(const QByteArray& bytes);
    void sendPing(const QByteArray& payload);
    // Starts the close handshake; the connection is closed once the client answers.
    void close(quint16 code = 1000, const QByteArray& reason = {});
    // Bytes written as they are, past the frame layer.
    void sendRaw(const QByteArray& bytes);
    // Closes the connection without a close frame.
    void drop();

    // An unmasked frame as a server sends it, with the 7-, 16- or 64-bit length the payload needs.
    static QByteArray frame(quint8 opcode, const QByteArray& payload, bool fin = true);

Q_SIGNALS:
    void opened();
    void textReceived(const QByteArray& message);
    void binaryReceived(const QByteArray& message);
    void pongReceived(const QByteArray& payload);
    void closeReceived(quint16 code, const QByteArray& reason);
    void disconnected();

private:
    void onReadable();
    void readRequest();
    void writeOutput();

    QIODevice* m_socket;
    Options m_options;
    std::unique_ptr<WebSocketFrameSession> m_session;
    QByteArray m_request;
    bool m_open = false;
    bool m_gone = false;
};

} // namespace quorrel::testing
