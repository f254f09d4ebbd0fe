// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "base/one_shot_timers.h"
#include "remote/ssh_command.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

class QProcess;

namespace quorrel {

// Runs scripts of ours on a remote host: `ssh ... -T -- NAME sh -s`, the script on ssh's standard input, so
// that nothing of it passes through the remote command line. Asynchronous (the result comes back through a
// callback on this thread); a run that takes longer than its timeout is ended with its process group.
class RemoteShell : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        // ssh's failure (with its status line), or none when the script ran: then `exitCode` is the script's.
        SshStatus status;
        int exitCode = -1;
        QByteArray output;
        QByteArray error;
        bool succeeded() const { return status.failure == SshFailure::none && exitCode == 0; }
    };
    using Done = std::function<void(const Outcome&)>;

    // Output beyond this ends the run as failed: our scripts print little, files of ours are small.
    static constexpr qsizetype maximumOutput = 8 << 20;

    RemoteShell(SshCommand ssh, OneShotTimers& timers, QObject* parent = nullptr);
    ~RemoteShell() override;

    // Starts `script` on `host` (a name that passed checkHostName); `done` runs once, later, never from
    // inside this call.
    void run(const QString& host, const QByteArray& script, std::chrono::milliseconds timeout, Done done);

private:
    struct Run;
    void finish(Run* run, Outcome outcome);

    SshCommand m_ssh;
    OneShotTimers& m_timers;
    QList<Run*> m_runs;
};

// What preparing a host learned: its home, the private folder made for Quorrel there (0700), its
// architecture (`uname -m`) and where claude and codex are on the PATH of a non-interactive shell (empty when
// they are not).
struct RemotePreparation {
    QString home;
    QString folder;
    QString architecture;
    QString claudePath;
    QString codexPath;
};

// The script that prepares a host, and what it printed read back. Login files may print before it: only its
// own lines count, each "quorrel-prepare:<key>=<value>".
QByteArray preparationScript();
Result<RemotePreparation> parsePreparation(const QByteArray& output);

} // namespace quorrel
