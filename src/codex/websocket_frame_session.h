// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

struct wslay_event_context;

namespace quorrel {

// The frame layer of one WebSocket connection (RFC 6455) after the upgrade, without any I/O: bytes from the
// peer go in through receive(), complete messages come out of takeMessages(), and the bytes owed to the peer
// come out of takeOutput(). wslay does the framing, masking, reassembly, UTF-8 check of text, ping answers
// and the close handshake.
//
// Memory stays bounded by what goes in: a message is reassembled only up to maxMessageBytes (a larger one
// stops reading and owes the peer a close with 1009), and a binary message is refused at its first frame
// (1003) unless binary is accepted.
class WebSocketFrameSession {
public:
    enum class Role { client, server };
    struct Options {
        Role role = Role::client;
        quint64 maxMessageBytes = 16 * 1024 * 1024;
        // Servers of the tests take binary messages; a client of ours speaks text only.
        bool acceptBinary = false;
    };
    enum class Kind { text, binary, pong };
    struct Message {
        Kind kind = Kind::text;
        QByteArray payload;
    };

    explicit WebSocketFrameSession(Options options);
    ~WebSocketFrameSession();
    WebSocketFrameSession(const WebSocketFrameSession&) = delete;
    WebSocketFrameSession& operator=(const WebSocketFrameSession&) = delete;

    // Takes bytes from the peer. Ignored once reading has stopped (close received, or the connection failed).
    void receive(QByteArrayView bytes);
    // The messages completed since the last call, in arrival order.
    QList<Message> takeMessages();
    // The bytes to write to the peer since the last call: queued messages, pong answers, close frames.
    QByteArray takeOutput();

    // False (and nothing queued) once a close frame has been queued or sent.
    bool queueText(QByteArrayView utf8);
    bool queueBinary(QByteArrayView bytes);
    bool queuePing(QByteArrayView payload = {});
    // A reason longer than a close frame holds (123 bytes) is cut.
    bool queueClose(quint16 code, QByteArrayView reason = {});

    // The peer's close frame has arrived; its code (1005 when it carried none) and reason.
    bool closeReceived() const;
    quint16 closeCodeReceived() const;
    QByteArray closeReasonReceived() const { return m_closeReason; }
    // Our close frame has gone into the output.
    bool closeSent() const;
    // Nothing more is read: the peer's close came, or the peer broke the protocol.
    bool readingStopped() const;
    // Set when the peer broke the protocol and the connection was failed with a close frame of ours: what
    // went wrong, in words fit for a status line. Empty otherwise.
    QString failure() const { return m_failure; }
    // A frame or a fragmented message has begun and not ended.
    bool midMessage() const { return m_inFrame || m_fragmented; }

private:
    struct Callbacks;
    void fail(quint16 code, QString why);
    void pumpOutput();
    void noteUnexpectedStop();

    Options m_options;
    wslay_event_context* m_context = nullptr;
    QByteArrayView m_input;
    QByteArray m_output;
    QList<Message> m_messages;
    QByteArray m_closeReason;
    QString m_failure;
    bool m_inFrame = false;
    bool m_fragmented = false;
    bool m_stoppedByUs = false;
};

// "16 MiB" for whole mebibytes, otherwise "N bytes": how a size limit is named in an error.
QString sizeText(quint64 bytes);

} // namespace quorrel
