// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <functional>
#include <netinet/in.h>

namespace quorrel {

// The bridge's listening socket on 127.0.0.1, watched by a socket notifier, handing every accepted connection
// on as a non-blocking descriptor.
//
// One wake-up accepts at most `acceptsPerWakeUp` connections and then returns to the event loop; the
// notifier fires again on the next turn while more wait. Hooks connect once per request and a client that
// was answered connects again at once, so under load the queue never runs dry: accepting until it is empty
// would keep the thread in one loop for as long as the load lasts, while connections accepted before their
// request had arrived wait for a turn of the event loop that does not come.
class LoopbackListener : public QObject {
public:
    // The descriptor and the peer's address as accept gave it (sparing a getpeername per connection).
    using AcceptHandler = std::function<void(int descriptor, const sockaddr_in& peer)>;

    // `exhaustedPause`: how long accepting rests after the process ran out of descriptors or memory.
    LoopbackListener(int backlog, int acceptsPerWakeUp, std::chrono::milliseconds exhaustedPause,
                     AcceptHandler onAccept, QObject* parent = nullptr);
    ~LoopbackListener() override;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Listens on 127.0.0.1:`port` (0: any free port). The error's code is the errno value.
    Result<void> listen(quint16 port);
    void close();

    bool isListening() const { return m_descriptor >= 0; }
    // Resting after the process ran out of descriptors or memory; the queued connections wait meanwhile.
    bool isResting() const { return m_resting; }
    quint16 port() const { return m_port; } // 0 when not listening

private:
    void acceptPending();
    void rest();

    const int m_backlog;
    const int m_acceptsPerWakeUp;
    const std::chrono::milliseconds m_exhaustedPause;
    bool m_resting = false;
    AcceptHandler m_onAccept;
    int m_descriptor = -1;
    quint16 m_port = 0;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quorrel
