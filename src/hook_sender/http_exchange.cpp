// SPDX-License-Identifier: MIT
#include "hook_sender/http_exchange.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorrel::hook_sender {

namespace {

// Far more than any answer of the bridge; a larger one is not printed.
constexpr std::size_t maxAnswerBytes = 1024 * 1024;

class Socket {
public:
    Socket() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

bool connectTo(int fd, std::uint16_t port, const Deadline& connectBy) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS || !waitUntilReady(fd, POLLOUT, connectBy))
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool sendAll(int fd, std::string_view bytes, const Deadline& deadline) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(std::size_t(sent));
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

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A non-negative decimal number of at most 18 digits, or -1.
long long decimal(std::string_view text) {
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

} // namespace

std::optional<HttpAnswer> completeAnswer(std::string_view bytes, bool atEnd) {
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view head = bytes.substr(0, headEnd);
    const std::string_view body = bytes.substr(headEnd + 4);

    // "HTTP/1.x SSS reason"
    const std::size_t statusEnd = std::min(head.find("\r\n"), head.size());
    const std::string_view statusLine = head.substr(0, statusEnd);
    if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." || statusLine[8] != ' ' ||
        (statusLine.size() > 12 && statusLine[12] != ' '))
        return std::nullopt;
    const long long status = decimal(statusLine.substr(9, 3));
    if (status < 100)
        return std::nullopt;

    long long contentLength = -1;
    for (std::size_t at = statusEnd; at < head.size();) {
        at += 2; // past "\r\n"
        const std::size_t end = std::min(head.find("\r\n", at), head.size());
        const std::string_view line = head.substr(at, end - at);
        at = end;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "transfer-encoding"))
            return std::nullopt;
        if (equalsIgnoringCase(name, "content-length")) {
            const long long length = decimal(value);
            if (length < 0 || (contentLength >= 0 && length != contentLength))
                return std::nullopt;
            contentLength = length;
        }
    }
    if (contentLength >= 0) {
        if (body.size() < std::size_t(contentLength))
            return std::nullopt;
        if (body.size() > std::size_t(contentLength))
            return std::nullopt; // bytes after the answer: not one well-formed answer
        return HttpAnswer{int(status), std::string(body)};
    }
    if (!atEnd)
        return std::nullopt;
    return HttpAnswer{int(status), std::string(body)};
}

std::optional<HttpAnswer> exchange(std::uint16_t port, std::string_view request, const Deadline& connectBy,
                                   const Deadline& deadline) {
    const Socket socket;
    if (socket.fd() < 0 || !connectTo(socket.fd(), port, Deadline::earlier(connectBy, deadline)) ||
        !sendAll(socket.fd(), request, deadline))
        return std::nullopt;

    std::string received;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::recv(socket.fd(), chunk, sizeof chunk, 0);
        if (got > 0) {
            received.append(chunk, std::size_t(got));
            if (received.size() > maxAnswerBytes)
                return std::nullopt;
            if (auto answer = completeAnswer(received, false))
                return answer;
        } else if (got == 0) {
            return completeAnswer(received, true);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitUntilReady(socket.fd(), POLLIN, deadline))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
}

} // namespace quorrel::hook_sender
