// SPDX-License-Identifier: MIT
#pragma once

#include "base/one_shot_timers.h"
#include "model/agent_kind.h"
#include "remote/remote_shell.h"
#include "remote/ssh_command.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace quorrel {

// What setting a host up (or taking Quorrel off it) did, for `quorrel remote add|remove`, the menu and the
// headless output.
struct RemoteSetupResult {
    struct Agent {
        AgentKind agent = AgentKind::claudeCode;
        bool succeeded = false;
        // "<agent>: hooks installed in HOST:/path", "... already installed ...", or what went wrong.
        QString line;
    };

    QString host;
    // Why nothing was done on the host: ssh's own failure (its status line quoting ssh's message), or a
    // preparation the host refused. Empty when the host was reached and prepared.
    QString failure;
    SshFailure sshFailure = SshFailure::none;
    // Install only: the host's architecture (`uname -m`) and what became of the hook sender there: copied,
    // already there, or why it is not (an architecture it is not built for: the scripts then post with curl
    // when the host has one that can, and otherwise end at once without a word).
    QString architecture;
    bool senderInstalled = false;
    QString senderLine;
    std::vector<Agent> agents;

    bool succeeded() const;
    // Every line above that says something, in order.
    QStringList lines() const;
};

// Installs Quorrel's hooks on a remote host, and takes them off again, over the user's own ssh, as `quorrel
// hooks install|uninstall` does on this machine: the same installers compute the agents' files from what the
// host's files hold, which are read and written back over ssh (RemoteFile: written atomically, and only if
// unchanged since they were read; on a change the edit starts again once, then fails saying so). The layout
// on the host mirrors the local one in the private folder preparing makes there (SupportPaths): the scripts
// and the sender copy in Hooks/, the host's own token in bridge.token (0600), the link's socket bridge.sock.
// Asynchronous on the calling thread; nothing blocks. Destroying it ends what is running (its ssh processes)
// and calls nothing back.
class RemoteHostSetup : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const RemoteSetupResult&)>;

    RemoteHostSetup(SshCommand ssh, OneShotTimers& timers, QObject* parent = nullptr);
    ~RemoteHostSetup() override;

    // The sender to copy to hosts of its architecture; HookSenderCopy::besideProgram() unless set.
    void setBuiltSender(const QString& path) { m_builtSender = path; }
    // How long one ssh run may take (preparing, reading or writing one file).
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // Runs `hook` right before an agent's file is backed up or written back, with its path on the host. For
    // tests, which play the agent saving the file at that moment; empty by default.
    void setBeforeEditWrite(std::function<void(const QString& path)> hook) {
        m_beforeEditWrite = std::move(hook);
    }

    // Prepares `host` (a name that passed checkHostName: another is refused), copies the sender when it
    // differs and the host can run it, writes the host's token file (`token`: the host's own token, never
    // the desktop's), writes the scripts, and puts both agents' hooks into their files with a backup made
    // once. `done` runs once, later, never from inside this call.
    void install(const QString& host, const QString& token, Done done);
    // Takes both agents' hooks out of their files, then (when no agent's hooks are left there) lets the
    // scripts run without the sender and removes the sender copy; removes the token file in any case. The
    // scripts and backups stay, as a local uninstall leaves them.
    void uninstall(const QString& host, Done done);

private:
    class Job;
    void finish(Job* job);

    RemoteShell* m_shell;
    QString m_builtSender;
    std::chrono::milliseconds m_timeout{60000};
    std::function<void(const QString&)> m_beforeEditWrite;
    std::list<std::unique_ptr<Job>> m_jobs;
};

// The architecture a built program is for, as `uname -m` names it on Linux ("x86_64", "aarch64", ...), from
// its ELF header; empty when it is not an ELF program this knows.
QString programArchitecture(const QByteArray& program);

} // namespace quorrel
