// SPDX-License-Identifier: MIT
#pragma once

#include "app/remote_host_status.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/one_shot_timers.h"
#include "remote/ssh_command.h"
#include "remote/ssh_link.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <vector>

namespace quorrel {

class AgentSessionStore;
class LocalHTTPServer;
class RemoteHostsWatch;
class RemoteShell;

// The running side of the remote hosts: follows the hosts file (hosts added or removed while Quorrel runs
// are taken at once) and for each host serves a local socket of its own with the host as the origin and the
// host's token, learns the host's private folder once (the preparation script), and keeps `ssh -R <that
// folder's socket>:<local socket>` running (SshLink, with its backoff). A link that goes down marks the
// host's sessions disconnected; its forwarded connections end with it, which withdraws the host's held cards
// (the bridge hears their clients go). A removed host's listener closes (its token is forgotten, its
// connections end) and its ssh is ended. Every change of a host's state is published, and written to the
// status file that `quorrel remote list` reads. Lives on the services thread; nothing here blocks.
class RemoteHostLinks : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString supportFolder; // holds the hosts file and the tokens
        QString runtimeFolder; // holds the local sockets and the status file (defaultRuntimeFolder())
        SshSetup ssh;
        OneShotTimers* timers = nullptr; // qtTimers() when null
        std::chrono::milliseconds prepareTimeout{std::chrono::seconds(60)};
        Clock clock = systemNow; // when a host's sessions were disconnected
    };

    // $XDG_RUNTIME_DIR/quorrel, or in Qt's runtime folder for the user when that is not set (a private
    // folder in /tmp it checks and makes).
    static QString defaultRuntimeFolder();
    // The host's socket in `runtimeFolder`: a name made of the host name's letters, digits, '-' and '_'
    // (others become '_', at most 24 of them) and a hash of the whole name, so that names never collide,
    // never leave the folder and keep the path short enough for a Unix socket. An error when the folder's
    // path is too long for any socket, or holds what ssh cannot forward (':' or white space).
    static Result<QString> localSocketFor(const QString& runtimeFolder, const QString& host);

    // `server` and `store` must outlive this object.
    RemoteHostLinks(LocalHTTPServer* server, AgentSessionStore* store, Options options,
                    QObject* parent = nullptr);
    ~RemoteHostLinks() override;

    // Reads the hosts file and starts following it and every host in it; an error when the file cannot
    // be read (its hosts are taken once it can).
    Result<void> start();
    // Ends every ssh (with its process group) and closes every host's listener; removes the status file.
    void stop();

    // In the order of the hosts file.
    QList<RemoteHostStatus> hosts() const;

Q_SIGNALS:
    void hostsChanged(const QList<quorrel::RemoteHostStatus>& hosts);

private:
    struct Host;
    void follow(const QStringList& names);
    void add(const QString& name);
    void remove(Host& host);
    void prepare(Host& host);
    void prepared(Host& host, const Result<QString>& remoteSocket);
    void linkChanged(Host& host, SshLink::State state, const QString& line);
    void set(Host& host, RemoteLinkState state, QString line);
    Host* find(const QString& name) const;
    void publish();

    LocalHTTPServer* m_server;
    AgentSessionStore* m_store;
    Options m_options;
    OneShotTimers& m_timers;
    SshCommand m_ssh;
    RemoteShell* m_shell;
    RemoteHostsWatch* m_watch = nullptr;
    std::vector<std::unique_ptr<Host>> m_hosts;
    quint64 m_serials = 0;
    bool m_stopped = false;
};

} // namespace quorrel
