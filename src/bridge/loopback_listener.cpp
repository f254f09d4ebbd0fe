// SPDX-License-Identifier: MIT
#include "bridge/loopback_listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorrel {

LoopbackListener::LoopbackListener(int backlog, int acceptsPerWakeUp,
                                   std::chrono::milliseconds exhaustedPause, AcceptHandler onAccept,
                                   QObject* parent)
    : QObject(parent), m_backlog(backlog),
      m_acceptor(
          acceptsPerWakeUp, exhaustedPause,
          [onAccept = std::move(onAccept)](int descriptor, const sockaddr_storage& peer) {
              // SocketAcceptor hands every peer as a generic sockaddr_storage, which is at least
              // as large as sockaddr_in, so copying sizeof(sockaddr_in) bytes from it stays in
              // bounds.
              sockaddr_in address{};
              std::memcpy(&address, &peer, sizeof address);
              onAccept(descriptor, address);
          },
          this) {}

Result<void> LoopbackListener::listen(quint16 port) {
    const QString what = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port);
    if (isListening())
        return Error{EISCONN, what + QStringLiteral(": already listening")};
    // Non-blocking matters because SocketAcceptor keeps calling accept until it fails; on a
    // blocking socket, an empty queue would stall the thread.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return Error::fromErrno(errno, what);
    // A restart must not wait for the connections of the last run to leave TIME_WAIT.
    const int one = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // getsockname reads back the port the kernel picked when `port` was 0.
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(descriptor, m_backlog) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // errno is saved first because close() may overwrite it.
        const int error = errno;
        ::close(descriptor);
        return Error::fromErrno(error, what);
    }
    m_port = ntohs(address.sin_port);
    // From here the acceptor owns the descriptor and closes it in close().
    m_acceptor.watch(descriptor);
    return {};
}

void LoopbackListener::close() {
    m_acceptor.close();
    // Port 0 is what port() reports when not listening.
    m_port = 0;
}

} // namespace quorrel
