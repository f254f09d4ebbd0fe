// SPDX-License-Identifier: MIT
#include "hook_sender/http_exchange.h"

#include "hook_sender/descriptor.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorrel::hook_sender {

namespace {

// Far more than any answer of the bridge; a larger one is not printed.
constexpr size_t maxAnswerBytes = 1024 * 1024;

// With a nonblocking socket, connect() usually answers EINPROGRESS; the outcome is then read once
// the socket turns writable.
bool connectTo(int fd, const sockaddr* address, socklen_t addressLength, const Deadline& connectBy) {
    if (::connect(fd, address, addressLength) == 0)
        return true;
    // A Unix socket whose queue is full says EAGAIN instead of waiting: the bridge is not keeping up, and
    // the agent is better served asking in its own terminal.
    if (errno != EINPROGRESS || !waitUntilReady(fd, POLLOUT, connectBy))
        return false;
    // SO_ERROR holds 0 when the pending connection succeeded, else the error it failed with, such
    // as ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool sendAll(int fd, Text bytes, const Deadline& deadline) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error here instead of a signal; a partial
        // send drops what went and loops for the rest.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.dropFront(size_t(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitUntilReady(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool equalsIgnoringCase(Text a, Text b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

Text trimmed(Text text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.dropFront(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.dropBack(1);
    return text;
}

// A non-negative decimal number of at most 18 digits, or -1.
long long decimal(Text text) {
    // Eighteen digits stay below 10^18, so value * 10 + digit never overflows long long.
    if (text.empty() || text.size() > 18)
        return -1;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

size_t smaller(size_t a, size_t b) {
    return a < b ? a : b;
}

} // namespace

Maybe<HttpAnswer> completeAnswer(Text bytes, bool atEnd) {
    // Nothing until the blank line ending the head has arrived; the body starts four bytes past
    // it.
    const size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == Text::npos)
        return {};
    const Text head = bytes.sub(0, headEnd);
    const Text body = bytes.sub(headEnd + 4);

    // "HTTP/1.x SSS reason"
    const size_t statusEnd = smaller(head.find("\r\n"), head.size());
    const Text statusLine = head.sub(0, statusEnd);
    // "HTTP/1.1 200 OK" passes: a space at index 8, the code at 9 to 11, and either nothing or a
    // space at 12.
    if (statusLine.size() < 12 || !statusLine.startsWith("HTTP/1.") || statusLine[8] != ' ' ||
        (statusLine.size() > 12 && statusLine[12] != ' '))
        return {};
    // A code with a non-digit gives -1 and, like one under 100, is refused.
    const long long status = decimal(statusLine.sub(9, 3));
    if (status < 100)
        return {};

    long long contentLength = -1;
    for (size_t at = statusEnd; at < head.size();) {
        // Each pass starts on the CRLF that ended the previous line: for "HTTP/1.1 200 OK" CRLF
        // "Content-Length: 2", statusEnd is 15, the header starts at 17 and ends at head.size().
        at += 2; // past "\r\n"
        const size_t end = smaller(head.find("\r\n", at), head.size());
        const Text line = head.sub(at, end - at);
        at = end;
        const size_t colon = line.find(':');
        if (colon == Text::npos)
            return {};
        const Text name = line.sub(0, colon);
        const Text value = trimmed(line.sub(colon + 1));
        if (equalsIgnoringCase(name, "transfer-encoding"))
            return {};
        if (equalsIgnoringCase(name, "content-length")) {
            const long long length = decimal(value);
            // Repeated Content-Length headers must agree; a non-numeric or differing one refuses
            // the answer.
            if (length < 0 || (contentLength >= 0 && length != contentLength))
                return {};
            contentLength = length;
        }
    }
    // With a length, the answer is complete once exactly that many body bytes are in, even before
    // the connection closes.
    if (contentLength >= 0) {
        if (body.size() < size_t(contentLength))
            return {};
        if (body.size() > size_t(contentLength))
            return {}; // bytes after the answer: not one well-formed answer
        return HttpAnswer{int(status), body};
    }
    // Without Content-Length the body runs to the close, so before it the answer is never
    // complete.
    if (!atEnd)
        return {};
    return HttpAnswer{int(status), body};
}

Maybe<HttpAnswer> exchange(const Destination& to, Text request, const Deadline& connectBy,
                           const Deadline& deadline, ByteBuffer& received) {
    sockaddr_in loopback{};
    sockaddr_un local{};
    const sockaddr* address = reinterpret_cast<const sockaddr*>(&loopback);
    socklen_t length = sizeof loopback;
    if (to.socketPath) {
        const Text path(to.socketPath);
        // sun_path must keep room for the terminating zero, which is already there since local was
        // zero-initialized.
        if (path.empty() || path.size() >= sizeof local.sun_path)
            return {};
        local.sun_family = AF_UNIX;
        memcpy(local.sun_path, path.data(), path.size());
        address = reinterpret_cast<const sockaddr*>(&local);
        length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    } else {
        loopback.sin_family = AF_INET;
        loopback.sin_port = htons(to.port);
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    // Nonblocking, so no call waits past a deadline; the Descriptor closes the socket on every
    // return below.
    const Descriptor socket(
        ::socket(to.socketPath ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.isOpen() ||
        !connectTo(socket.fd(), address, length, Deadline::earlier(connectBy, deadline)) ||
        !sendAll(socket.fd(), request, deadline))
        return {};

    for (;;) {
        // makeSpare(16384) grows the buffer only when fewer than 4096 bytes of spare room remain.
        if (!received.makeSpare(16384))
            return {};
        const ssize_t got = ::recv(socket.fd(), received.spare(), received.spareSize(), 0);
        if (got > 0) {
            received.grow(size_t(got));
            if (received.size() > maxAnswerBytes)
                return {};
            // Parsed after every read, so an answer framed by Content-Length returns without
            // waiting for the bridge to close.
            if (const Maybe<HttpAnswer> answer = completeAnswer(received.text(), false))
                return answer;
        } else if (got == 0) {
            // The peer closed: what arrived is judged at its end, where a body without
            // Content-Length is complete.
            return completeAnswer(received.text(), true);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitUntilReady(socket.fd(), POLLIN, deadline))
                return {};
        } else {
            return {};
        }
    }
}

} // namespace quorrel::hook_sender
