// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "base/one_shot_timers.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QProcess;

namespace quorrel {

// A WebSocket client (RFC 6455) for JSON-RPC peers: text messages only, client frames masked, fragmented
// messages reassembled, pings answered, close handshake honoured. It runs over a Unix-domain socket (the
// per-user Codex daemon) or TCP; the upgrade handshake is ours, the frame layer is wslay's.
//
// A Unix-domain connection is accepted only when the listening end belongs to our own user (SO_PEERCRED):
// the socket path may lead anywhere, and a stranger's server must never see our answers.
//
// Lives on the services thread; nothing blocks. After open() exactly one closed() follows, whatever happens
// (refused, timed out, bad handshake, protocol error, peer closed, close() or abort()), and nothing is
// emitted after it. The object can then be deleted or opened again.
class WebSocketClient : public QObject {
    Q_OBJECT
public:
    struct Limits {
        // Largest message accepted, reassembled; a larger one closes the connection with 1009.
        quint64 maxMessageBytes = 16 * 1024 * 1024;
        // Largest HTTP upgrade reply (status line and headers).
        qsizetype maxHandshakeBytes = 16 * 1024;
        // From open() to the upgrade reply; past it the attempt fails.
        std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(10)};
        // From close() to the peer's close frame or end of stream; past it the connection is dropped.
        std::chrono::milliseconds closeTimeout{std::chrono::seconds(2)};
    };

    enum class State { unconnected, connecting, open, closing };

    // The upgrade and close deadlines run on `timers`, which must outlive the client.
    explicit WebSocketClient(Limits limits, OneShotTimers& timers = qtTimers(), QObject* parent = nullptr);
    explicit WebSocketClient(QObject* parent = nullptr) : WebSocketClient(Limits{}, qtTimers(), parent) {}
    ~WebSocketClient() override; // drops the connection without a close handshake and without closed()

    // Connects to a Unix-domain socket at `path` (a symlink to it is followed) and upgrades "GET /".
    void openLocal(const QString& path);
    // Connects to host:port over TCP and upgrades "GET /".
    void openTcp(const QString& host, quint16 port);
    // Upgrades "GET /" over a program's standard input and output (`ssh HOST codex app-server proxy`, which
    // relays them to the daemon's socket over there). Takes `process`, started or starting, and deletes it
    // when the connection ends; the program ending ends the connection, and the last line it wrote to its
    // standard error (ssh's own message) says why.
    void openProcess(QProcess* process);

    // Queues one text message; false (and nothing queued) unless open.
    bool sendText(const QByteArray& utf8);

    // Whether the last connection ended because this client refused what the server sent (a message over
    // the size limit, text that is not UTF-8, a broken frame): the same server would likely send it again.
    bool refusedServerInput() const;

    // Starts the close handshake with this code; closed() follows once the peer answers or closeTimeout
    // passes. Ignored unless open or connecting (connecting: the attempt is dropped at once).
    void close(quint16 code = 1000, const QByteArray& reason = {});
    // Drops the connection at once; closed() follows (queued) unless unconnected.
    void abort();

    State state() const;
    // Bytes queued for the peer and not yet written.
    qint64 bytesToWrite() const;

Q_SIGNALS:
    void opened();
    // One complete text message, in arrival order.
    void textReceived(const QByteArray& message);
    // The connection has ended. `error` is empty after an orderly close by either side (close frame
    // exchanged), otherwise it says what went wrong in words fit for a status line, e.g. "the server closed
    // the connection during the upgrade", "wrong Sec-WebSocket-Accept", "message larger than 16 MiB".
    void closed(const QString& error);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace quorrel
