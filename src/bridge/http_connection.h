// SPDX-License-Identifier: MIT
#pragma once

#include "base/one_shot_timers.h"
#include "bridge/http_request.h"
#include "bridge/http_request_parser.h"
#include "bridge/http_response.h"
#include "bridge/http_server_limits.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorrel {

// One accepted socket of the bridge and where it stands: reading the request, waiting while it is routed,
// writing the response, draining what the client still sends after an error response, closed.
//
// A plain non-blocking socket watched by socket notifiers rather than QTcpSocket, because the bridge needs
// TCP half-close in both directions: a client that stops sending with its request unfinished still gets its
// 400, and an error response that goes out while the client is still sending is followed by a shutdown of our
// writing side and a short, bounded drain, so that the client reads the response instead of a connection
// reset.
//
// Owned by the server, which hears of a complete request and of the close through the two callbacks.
// Released with deleteLater because it may close from inside one of its own notifier callbacks.
class HTTPConnection : public QObject {
public:
    enum class State { reading, routing, writing, draining, closed };

    // Once the request is complete; the connection is then in `routing` until deliver() is called. The
    // callback may deliver (and so close the connection) before it returns.
    using RequestHandler = std::function<void(HTTPConnection* connection, const HTTPRequest& request)>;
    using CloseHandler = std::function<void(quint64 id)>;
    // The client of a request that waits for an answer went away; the connection closes right after.
    using GoneHandler = std::function<void(const QString& waitingFor)>;

    // Takes over `descriptor`, which must already be non-blocking. `readBuffer` is scratch space of
    // limits.maxReadBytes bytes that every read goes through first; it may be shared by all connections of
    // one thread and must outlive this one. The deadlines run on `timers`, which must outlive it too.
    HTTPConnection(quint64 id, int descriptor, const HTTPServerLimits& limits, OneShotTimers& timers,
                   QByteArray* readBuffer, RequestHandler onRequest, CloseHandler onClose,
                   GoneHandler onGone = {}, QObject* parent = nullptr);
    ~HTTPConnection() override;

    // Starts the request timeout and reads what already arrived.
    void start();

    // Writes the response to a routed request, then closes. Does nothing unless the connection is routing.
    void deliver(const HTTPResponse& response);

    // Stops watching the socket, closes it and tells the server. Safe to call more than once.
    void close();

    quint64 id() const { return m_id; }
    State state() const { return m_state; }
    // Still waiting for its request, or draining after an error response: nothing the client asked for is
    // lost when such a connection is closed to make room.
    bool isUnfinished() const { return m_state == State::reading || m_state == State::draining; }

    // The permission request whose answer this connection waits for while it is routing. While it waits, the
    // socket is watched: a client that closes its end or resets it has given up on the answer.
    const std::optional<QString>& waitingFor() const { return m_waitingFor; }
    void setWaitingFor(std::optional<QString> requestID);

private:
    enum class AfterResponse { close, drainThenClose };

    void readable();
    void readRequest();
    void respond(const HTTPResponse& response, AfterResponse after);
    void flush();
    void drain();
    void watchWaitingClient();
    void startDeadline(std::chrono::milliseconds delay);
    void deadlinePassed();

    const quint64 m_id;
    const int m_descriptor;
    const HTTPServerLimits m_limits;
    const HTTPRequestParser m_parser;
    OneShotTimers& m_timers;
    QByteArray* m_readBuffer;
    RequestHandler m_onRequest;
    CloseHandler m_onClose;
    GoneHandler m_onGone;
    State m_state = State::reading;
    QSocketNotifier m_readNotifier;
    QSocketNotifier* m_writeNotifier = nullptr; // only once a response does not fit the socket at once
    // While reading, the header deadline and then what is left of the request timeout; later it bounds
    // writing and draining. None while the request is routed.
    std::unique_ptr<OneShotTimers::Timer> m_deadline;
    bool m_headerComplete = false; // the request line and headers have arrived
    bool m_onBodyDeadline = false; // the header deadline has passed; the request timeout runs
    QByteArray m_buffer;           // the request so far
    QByteArray m_output;           // the response
    qsizetype m_written = 0;       // bytes of `m_output` already sent
    qint64 m_drained = 0;          // bytes discarded after an error response
    AfterResponse m_after = AfterResponse::close;
    std::optional<QString> m_waitingFor;
};

} // namespace quorrel
