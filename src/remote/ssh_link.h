// SPDX-License-Identifier: MIT
#pragma once

#include "base/one_shot_timers.h"
#include "remote/ssh_command.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QProcess;

namespace quorrel {

class RemoteShell;

// The link to one host: a supervised `ssh -N ... -R <remote socket>:<local socket> NAME`, so that the host's
// hooks reach the local socket. It is "connecting" until ssh reports the forward established (ssh runs with
// -v for that one line: nothing else tells it; the debug lines are kept in memory only, never shown), "up"
// while ssh holds it, and "down" with ssh's own message after ssh ended; then it starts again after a backoff
// of 1 s that doubles with every failure in a row up to 5 min, and is back to 1 s once the link was up.
// stop() ends ssh with its process group and starts nothing again.
class SshLink : public QObject {
    Q_OBJECT
public:
    enum class State { stopped, connecting, up, down };

    static constexpr std::chrono::milliseconds firstRetry{1000};
    static constexpr std::chrono::milliseconds lastRetry{5 * 60 * 1000};

    SshLink(SshCommand ssh, QString host, QString remoteSocket, QString localSocket, OneShotTimers& timers,
            QObject* parent = nullptr);
    ~SshLink() override;

    // With a shell, a forward the server refuses is followed by a look at the remote socket: a stale one (it
    // refuses connections) is removed and ssh starts again at once; a live one means another Quorrel holds
    // the host, which the status says.
    void setStaleSocketCheck(RemoteShell* shell) { m_shell = shell; }

    void start();
    void stop();

    State state() const { return m_state; }
    // One line for the menu and `remote list`: the state, and after a failure ssh's message and the retry.
    const QString& statusLine() const { return m_line; }
    // The failure that took the link down (none while it is up or connecting).
    SshFailure failure() const { return m_failure; }
    // The wait before the next start after a failure.
    std::chrono::milliseconds retryDelay() const { return m_delay; }

Q_SIGNALS:
    void stateChanged(quorrel::SshLink::State state, const QString& line);

private:
    void launch();
    void readError();
    void ended(int exitCode, bool crashed);
    void checkStaleSocket(const QString& line);
    void retryLater(const QString& line);
    void setState(State state, QString line);

    SshCommand m_ssh;
    QString m_host;
    QString m_remoteSocket;
    QString m_localSocket;
    OneShotTimers& m_timers;
    RemoteShell* m_shell = nullptr;
    QProcess* m_process = nullptr;
    QByteArray m_error;
    std::unique_ptr<OneShotTimers::Timer> m_retry;
    State m_state = State::stopped;
    SshFailure m_failure = SshFailure::none;
    QString m_line;
    std::chrono::milliseconds m_delay = firstRetry;
};

} // namespace quorrel
