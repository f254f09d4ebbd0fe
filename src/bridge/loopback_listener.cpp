// SPDX-License-Identifier: MIT
#include "bridge/loopback_listener.h"

#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorrel {

LoopbackListener::LoopbackListener(int backlog, int acceptsPerWakeUp,
                                   std::chrono::milliseconds exhaustedPause, AcceptHandler onAccept,
                                   QObject* parent)
    : QObject(parent), m_backlog(backlog), m_acceptsPerWakeUp(std::max(1, acceptsPerWakeUp)),
      m_exhaustedPause(exhaustedPause), m_onAccept(std::move(onAccept)) {}

LoopbackListener::~LoopbackListener() {
    close();
}

Result<void> LoopbackListener::listen(quint16 port) {
    const QString what = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port);
    if (isListening())
        return Error{EISCONN, what + QStringLiteral(": already listening")};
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
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(descriptor, m_backlog) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        const int error = errno;
        ::close(descriptor);
        return Error::fromErrno(error, what);
    }
    m_descriptor = descriptor;
    m_port = ntohs(address.sin_port);
    m_notifier = new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LoopbackListener::acceptPending);
    return {};
}

void LoopbackListener::rest() {
    m_resting = true;
    m_notifier->setEnabled(false);
    QTimer::singleShot(m_exhaustedPause, this, [this] {
        m_resting = false;
        if (m_notifier)
            m_notifier->setEnabled(true);
    });
}

void LoopbackListener::close() {
    if (!isListening())
        return;
    m_notifier->setEnabled(false);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_descriptor);
    m_descriptor = -1;
    m_port = 0;
}

void LoopbackListener::acceptPending() {
    for (int accepted = 0; accepted < m_acceptsPerWakeUp && isListening();) {
        sockaddr_in peer{};
        socklen_t peerSize = sizeof peer;
        const int descriptor = ::accept4(m_descriptor, reinterpret_cast<sockaddr*>(&peer), &peerSize,
                                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            // A connection reset while queued is gone; try the next. An empty queue waits for the notifier.
            // Out of descriptors or memory, the queue stays ready and the notifier would fire on every turn:
            // rest instead, while closing connections frees what is needed.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                rest();
            return;
        }
        ++accepted;
        // May close this listener (the server stopping from inside its handler), hence the check above.
        m_onAccept(descriptor, peer);
    }
}

} // namespace quorrel
