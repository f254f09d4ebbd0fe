// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "bridge/socket_acceptor.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <netinet/in.h>

namespace quorrel {

// The bridge's listening socket on 127.0.0.1, handing every accepted connection on as a non-blocking
// descriptor, a bounded batch per wake-up (SocketAcceptor).
class LoopbackListener : public QObject {
public:
    // The descriptor and the peer's address as accept gave it (sparing a getpeername per connection).
    using AcceptHandler = std::function<void(int descriptor, const sockaddr_in& peer)>;

    // `exhaustedPause`: how long accepting rests after the process ran out of descriptors or memory.
    LoopbackListener(int backlog, int acceptsPerWakeUp, std::chrono::milliseconds exhaustedPause,
                     AcceptHandler onAccept, QObject* parent = nullptr);
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Listens on 127.0.0.1:`port` (0: any free port). The error's code is the errno value.
    Result<void> listen(quint16 port);
    void close();

    bool isListening() const { return m_acceptor.isWatching(); }
    // Resting after the process ran out of descriptors or memory; the queued connections wait meanwhile.
    bool isResting() const { return m_acceptor.isResting(); }
    quint16 port() const { return m_port; } // 0 when not listening

private:
    const int m_backlog;
    SocketAcceptor m_acceptor;
    quint16 m_port = 0;
};

} // namespace quorrel
