// SPDX-License-Identifier: MIT
#include "bridge/socket_acceptor.h"

#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace quorrel {

SocketAcceptor::SocketAcceptor(int acceptsPerWakeUp, std::chrono::milliseconds exhaustedPause,
                               AcceptHandler onAccept, QObject* parent)
    : QObject(parent), m_acceptsPerWakeUp(std::max(1, acceptsPerWakeUp)), m_exhaustedPause(exhaustedPause),
      m_onAccept(std::move(onAccept)) {}

SocketAcceptor::~SocketAcceptor() {
    close();
}

void SocketAcceptor::watch(int descriptor) {
    close();
    m_descriptor = descriptor;
    m_notifier = new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SocketAcceptor::acceptPending);
}

void SocketAcceptor::rest() {
    m_resting = true;
    m_notifier->setEnabled(false);
    QTimer::singleShot(m_exhaustedPause, this, [this] {
        m_resting = false;
        if (m_notifier)
            m_notifier->setEnabled(true);
    });
}

void SocketAcceptor::close() {
    if (!isWatching())
        return;
    m_notifier->setEnabled(false);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_descriptor);
    m_descriptor = -1;
}

void SocketAcceptor::acceptPending() {
    for (int accepted = 0; accepted < m_acceptsPerWakeUp && isWatching();) {
        sockaddr_storage peer{};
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
        // May close this socket (the server stopping from inside its handler), hence the check above.
        m_onAccept(descriptor, peer);
    }
}

} // namespace quorrel
