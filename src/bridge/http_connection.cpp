// SPDX-License-Identifier: MIT
#include "bridge/http_connection.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

namespace quorrel {

namespace {

const HTTPResponse badRequest{400, QByteArrayLiteral("{\"error\":\"bad request\"}")};
const HTTPResponse tooLarge{413, QByteArrayLiteral("{\"error\":\"too large\"}")};
const HTTPResponse bufferFull{413, QByteArrayLiteral("{}")};
const HTTPResponse methodNotAllowed{405, QByteArrayLiteral("{}")};

} // namespace

HTTPConnection::HTTPConnection(quint64 id, int descriptor, const HTTPServerLimits& limits,
                               OneShotTimers& timers, QByteArray* readBuffer, RequestHandler onRequest,
                               CloseHandler onClose, GoneHandler onGone, QObject* parent)
    : QObject(parent), m_id(id), m_descriptor(descriptor), m_limits(limits),
      m_parser(limits.maxHeaderBytes, limits.maxBodyBytes, limits.maxRequestBytes), m_timers(timers),
      m_readBuffer(readBuffer), m_onRequest(std::move(onRequest)), m_onClose(std::move(onClose)),
      m_onGone(std::move(onGone)), m_readNotifier(qintptr(descriptor), QSocketNotifier::Read, this) {
    connect(&m_readNotifier, &QSocketNotifier::activated, this, &HTTPConnection::readable);
}

HTTPConnection::~HTTPConnection() {
    if (m_state != State::closed)
        ::close(m_descriptor);
}

void HTTPConnection::start() {
    // Both deadlines count from acceptance; the sooner one runs first (deadlinePassed).
    startDeadline(std::min(m_limits.headerTimeout, m_limits.requestTimeout));
    // Data often arrives together with the connection: read it now instead of waiting for the next turn.
    readRequest();
}

void HTTPConnection::startDeadline(std::chrono::milliseconds delay) {
    m_deadline = m_timers.start(this, delay, [this] { deadlinePassed(); });
}

void HTTPConnection::deadlinePassed() {
    m_deadline.reset();
    const auto bodyTimeLeft = m_limits.requestTimeout - m_limits.headerTimeout;
    if (m_state == State::reading && m_headerComplete && !m_onBodyDeadline &&
        bodyTimeLeft > std::chrono::milliseconds::zero()) {
        // The header deadline passed with the headers in: the body has until the request timeout.
        m_onBodyDeadline = true;
        startDeadline(bodyTimeLeft);
        return;
    }
    close();
}

void HTTPConnection::readable() {
    if (m_state == State::reading)
        readRequest();
    else if (m_state == State::draining)
        drain();
    else if (m_state == State::routing && m_waitingFor)
        watchWaitingClient();
    else
        m_readNotifier.setEnabled(false);
}

void HTTPConnection::readRequest() {
    for (;;) {
        const ssize_t got = ::recv(m_descriptor, m_readBuffer->data(), size_t(m_readBuffer->size()), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return; // wait for more
            close();    // the connection failed; nobody is left to read a response
            return;
        }
        if (got == 0) {
            // The client finished sending, and what it sent is not a whole request (else it would have been
            // answered already).
            respond(badRequest, AfterResponse::close);
            return;
        }
        const qsizetype searchFrom = std::max<qsizetype>(0, m_buffer.size() - 3);
        m_buffer.append(m_readBuffer->constData(), qsizetype(got));
        // The short deadline for the headers is met; the body has what is left of the request timeout.
        if (!m_headerComplete && m_buffer.indexOf("\r\n\r\n", searchFrom) >= 0)
            m_headerComplete = true;
        // The buffer is bounded before the parser sees it.
        if (m_buffer.size() > m_limits.maxRequestBytes) {
            respond(bufferFull, AfterResponse::drainThenClose);
            return;
        }
        const HTTPParseResult parsed = m_parser.parse(m_buffer);
        if (const auto* request = std::get_if<HTTPRequest>(&parsed)) {
            // A complete request is no longer subject to the request timeout: a permission request may wait
            // for the user's answer for minutes.
            m_deadline.reset();
            m_state = State::routing;
            m_readNotifier.setEnabled(false);
            m_buffer = QByteArray();
            // May deliver, and so close this connection, before it returns.
            m_onRequest(this, *request);
            return;
        }
        switch (std::get<HTTPParseError>(parsed)) {
        case HTTPParseError::incomplete:
            continue;
        case HTTPParseError::tooLarge:
            respond(tooLarge, AfterResponse::drainThenClose);
            return;
        case HTTPParseError::unsupportedMethod:
            respond(methodNotAllowed, AfterResponse::drainThenClose);
            return;
        case HTTPParseError::malformed:
            respond(badRequest, AfterResponse::drainThenClose);
            return;
        }
    }
}

void HTTPConnection::setWaitingFor(std::optional<QString> requestID) {
    m_waitingFor = std::move(requestID);
    if (m_state == State::routing && m_waitingFor) {
        m_readNotifier.setEnabled(true);
        watchWaitingClient(); // it may have gone while the request was being routed
    }
}

void HTTPConnection::watchWaitingClient() {
    for (;;) {
        const ssize_t got = ::recv(m_descriptor, m_readBuffer->data(), size_t(m_readBuffer->size()), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // still there, and quiet
        if (got > 0)
            continue; // bytes after a complete request mean nothing here; they are read only to see the end
        // The end of the stream or an error: nobody is left to read the answer.
        const QString requestID = *m_waitingFor;
        m_waitingFor.reset();
        close();
        if (m_onGone)
            m_onGone(requestID);
        return;
    }
}

void HTTPConnection::deliver(const HTTPResponse& response) {
    if (m_state != State::routing)
        return; // closed (stopped, or the client could not take it): the response has nowhere to go
    m_waitingFor.reset();
    respond(response, AfterResponse::close);
}

void HTTPConnection::respond(const HTTPResponse& response, AfterResponse after) {
    m_state = State::writing;
    m_after = after;
    m_readNotifier.setEnabled(false);
    m_buffer = QByteArray();
    m_output = response.toBytes();
    m_written = 0;
    m_deadline.reset();
    flush();
}

void HTTPConnection::flush() {
    if (m_state != State::writing)
        return;
    while (m_written < m_output.size()) {
        const ssize_t sent = ::send(m_descriptor, m_output.constData() + m_written,
                                    size_t(m_output.size() - m_written), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The client has requestTimeout to read the response. Most responses fit the socket at
                // once, so the deadline starts only when one does not (within respond(), all the same).
                if (!m_deadline)
                    startDeadline(m_limits.requestTimeout);
                if (!m_writeNotifier) {
                    m_writeNotifier =
                        new QSocketNotifier(qintptr(m_descriptor), QSocketNotifier::Write, this);
                    connect(m_writeNotifier, &QSocketNotifier::activated, this, &HTTPConnection::flush);
                }
                m_writeNotifier->setEnabled(true);
                return;
            }
            close();
            return;
        }
        m_written += sent;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    m_output = QByteArray();
    // The response is complete. With the request read whole, closing says so to the client (its FIN follows
    // the response), which then reads it to the end.
    if (m_after == AfterResponse::close) {
        close();
        return;
    }
    ::shutdown(m_descriptor, SHUT_WR);
    // The client may still be sending. Closing with unread input would reset the connection and could destroy
    // the response before the client has read it, so the input is read and thrown away for a bounded while.
    m_state = State::draining;
    startDeadline(m_limits.lingerTime);
    m_readNotifier.setEnabled(true);
    drain();
}

void HTTPConnection::drain() {
    for (;;) {
        const ssize_t got = ::recv(m_descriptor, m_readBuffer->data(), size_t(m_readBuffer->size()), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            close(); // the client is done (or gone)
            return;
        }
        m_drained += got;
        if (m_drained > m_limits.lingerByteLimit) {
            close();
            return;
        }
    }
}

void HTTPConnection::close() {
    if (m_state == State::closed)
        return;
    m_state = State::closed;
    m_readNotifier.setEnabled(false);
    m_readNotifier.disconnect(this);
    if (m_writeNotifier) {
        m_writeNotifier->setEnabled(false);
        m_writeNotifier->disconnect(this);
    }
    m_deadline.reset();
    ::close(m_descriptor);
    deleteLater();
    if (m_onClose)
        m_onClose(m_id);
}

} // namespace quorrel
