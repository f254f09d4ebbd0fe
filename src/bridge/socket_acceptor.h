// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <functional>
#include <sys/socket.h>

namespace quorrel {

// Takes the connections queued on one listening socket, watched by a socket notifier, and hands each on as a
// non-blocking descriptor; the listeners of the bridge (loopback TCP, Unix sockets) each run one.
//
// One wake-up accepts at most `acceptsPerWakeUp` connections and then returns to the event loop; the
// notifier fires again on the next turn while more wait. Hooks connect once per request and a client that
// was answered connects again at once, so under load the queue never runs dry: accepting until it is empty
// would keep the thread in one loop for as long as the load lasts, while connections accepted before their
// request had arrived wait for a turn of the event loop that does not come.
class SocketAcceptor : public QObject {
public:
    // The descriptor and the peer's address as accept gave it (sparing a getpeername per connection).
    using AcceptHandler = std::function<void(int descriptor, const sockaddr_storage& peer)>;

    // `exhaustedPause`: how long accepting rests after the process ran out of descriptors or memory.
    SocketAcceptor(int acceptsPerWakeUp, std::chrono::milliseconds exhaustedPause, AcceptHandler onAccept,
                   QObject* parent = nullptr);
    ~SocketAcceptor() override;
    SocketAcceptor(const SocketAcceptor&) = delete;
    SocketAcceptor& operator=(const SocketAcceptor&) = delete;

    // Takes over `descriptor`, a non-blocking socket that already listens.
    void watch(int descriptor);
    // Closes the listening socket.
    void close();

    bool isWatching() const { return m_descriptor >= 0; }
    int descriptor() const { return m_descriptor; }
    // Resting after the process ran out of descriptors or memory; the queued connections wait meanwhile.
    bool isResting() const { return m_resting; }

private:
    void acceptPending();
    void rest();

    const int m_acceptsPerWakeUp;
    const std::chrono::milliseconds m_exhaustedPause;
    bool m_resting = false;
    AcceptHandler m_onAccept;
    int m_descriptor = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quorrel
