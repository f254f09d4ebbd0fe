// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "bridge/socket_acceptor.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <sys/types.h>

namespace quorrel {

// A listening Unix socket of the bridge: the end of a tunnel that brings a remote host's hooks here (`ssh -R`
// forwards the host's socket to this file). The socket file is private (0600) in a private folder (0700) of
// the user Quorrel runs as, and every accepted connection is checked with SO_PEERCRED: one from another user
// than `allowedUid` is closed at once; the others go on as non-blocking descriptors, a bounded batch per
// wake-up (SocketAcceptor).
class UnixSocketListener : public QObject {
public:
    using AcceptHandler = std::function<void(int descriptor)>;

    // `exhaustedPause`: how long accepting rests after the process ran out of descriptors or memory.
    UnixSocketListener(int backlog, int acceptsPerWakeUp, std::chrono::milliseconds exhaustedPause,
                       uid_t allowedUid, AcceptHandler onAccept, QObject* parent = nullptr);
    ~UnixSocketListener() override;
    UnixSocketListener(const UnixSocketListener&) = delete;
    UnixSocketListener& operator=(const UnixSocketListener&) = delete;

    // Listens on `path`. Its folder is made (mode 0700) when missing; an existing one must be a folder of
    // the allowed user that nobody else may enter. A socket left at `path` by an earlier run is replaced,
    // but only when connecting to it is refused (nobody listens); anything else at `path` is an error. The
    // error's code is the errno value.
    Result<void> listen(const QString& path);
    // Stops listening and removes the socket file, unless something else has taken its place meanwhile.
    void close();

    bool isListening() const { return m_acceptor.isWatching(); }
    const QString& path() const { return m_path; } // empty when not listening

private:
    void accept(int descriptor);

    const int m_backlog;
    const uid_t m_allowedUid;
    AcceptHandler m_onAccept;
    SocketAcceptor m_acceptor;
    QString m_path;
    dev_t m_device = 0; // of the socket file we made, to tell it from one put in its place
    ino_t m_inode = 0;
};

} // namespace quorrel
