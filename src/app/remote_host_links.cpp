// SPDX-License-Identifier: MIT
#include "app/remote_host_links.h"

#include "app/remote_host_tokens.h"
#include "bridge/local_http_server.h"
#include "hooks/support_paths.h"
#include "model/agent_session_store.h"
#include "model/origin.h"
#include "remote/remote_hosts_file.h"
#include "remote/remote_shell.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>
#include <QtDebug>
#include <algorithm>
#include <sys/stat.h>
#include <sys/un.h>

namespace quorrel {

namespace {

// The longest path a Unix socket address holds (sun_path ends in a NUL).
constexpr qsizetype maximumSocketPath = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;
// The most characters of the host name kept in the socket's file name.
constexpr qsizetype socketNamePrefix = 24;

} // namespace

// Each Host is heap-allocated and owned through m_hosts, so its address stays the same when the
// vector grows or is sorted; prepared() relies on this for the pointer it hands to its link's
// signal.
struct RemoteHostLinks::Host {
    QString name;
    quint64 serial = 0;  // tells a host from one of the same name added after it was removed
    QString localSocket; // empty until it is listened on
    std::unique_ptr<SshLink> link;
    std::unique_ptr<OneShotTimers::Timer> retry;
    // The wait before the next try at preparing; it doubles on each failure.
    std::chrono::milliseconds delay = SshLink::firstRetry;
    RemoteHostStatus status;
};

// Returns empty when Qt has no runtime location; localSocketFor then refuses to make a socket.
QString RemoteHostLinks::defaultRuntimeFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/quorrel");
}

// Example: host "dev.box" gives "<folder>/dev_box-<first 16 hex digits of its SHA-256>.sock".
// "a.b" and "a_b" share the prefix "a_b" but differ in the hash. The length check comes before the
// ':' and blank check.
Result<QString> RemoteHostLinks::localSocketFor(const QString& runtimeFolder, const QString& host) {
    if (runtimeFolder.isEmpty())
        return Error{Error::other, QStringLiteral("no runtime folder for the sockets of remote hosts")};
    QString prefix;
    for (const QChar c : host) {
        if (prefix.size() == socketNamePrefix)
            break;
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_';
        prefix += plain ? c : u'_';
    }
    const QByteArray hash = QCryptographicHash::hash(host.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString path = runtimeFolder + QLatin1Char('/') + prefix + QLatin1Char('-') +
                         QString::fromLatin1(hash.left(16)) + QStringLiteral(".sock");
    // Counted in encoded file-name bytes, as the socket address holds them, not in QChars.
    if (QFile::encodeName(path).size() > maximumSocketPath)
        return Error{ENAMETOOLONG,
                     QStringLiteral("the socket path %1 is too long for a Unix socket (at most %2 bytes)")
                         .arg(path)
                         .arg(maximumSocketPath)};
    if (std::any_of(runtimeFolder.cbegin(), runtimeFolder.cend(),
                    [](QChar c) { return c == u':' || c.isSpace(); }))
        return Error{Error::invalidData,
                     QStringLiteral("ssh cannot forward to a socket in %1 (it holds ':' or a blank)")
                         .arg(runtimeFolder)};
    return path;
}

// m_timers reads m_options, which works because m_options is declared, and so initialised, before
// it. m_shell is a child of this object.
RemoteHostLinks::RemoteHostLinks(LocalHTTPServer* server, AgentSessionStore* store, Options options,
                                 QObject* parent)
    : QObject(parent), m_server(server), m_store(store), m_options(std::move(options)),
      m_timers(m_options.timers ? *m_options.timers : qtTimers()), m_ssh(m_options.ssh),
      m_shell(new RemoteShell(m_ssh, m_timers, this)) {}

RemoteHostLinks::~RemoteHostLinks() {
    stop();
}

// A second call does nothing once the watch exists. The mkdir result is ignored. The hosts read so
// far are followed even when the watch failed to start, and its error is still returned.
Result<void> RemoteHostLinks::start() {
    if (m_watch)
        return {};
    // The folder of the sockets and the status file; the listeners check that it stays private.
    if (!m_options.runtimeFolder.isEmpty())
        ::mkdir(QFile::encodeName(m_options.runtimeFolder).constData(), 0700);
    m_watch = new RemoteHostsWatch(RemoteHostsFile::pathIn(m_options.supportFolder), this);
    connect(m_watch, &RemoteHostsWatch::hostsChanged, this, &RemoteHostLinks::follow);
    connect(m_watch, &RemoteHostsWatch::unreadable, this,
            [](const QString& reason) { qWarning("remote hosts: %s", qPrintable(reason)); });
    const Result<void> started = m_watch->start();
    follow(m_watch->hosts());
    publish(); // the status file says Quorrel runs, hosts or not
    return started;
}

// Runs only once. m_stopped is set first, so publish() and pending preparation callbacks do
// nothing from here on and the removed status file is not written again.
void RemoteHostLinks::stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    delete m_watch;
    m_watch = nullptr;
    // remove() erases the host from m_hosts, so the loop ends once every host is gone.
    while (!m_hosts.empty())
        remove(*m_hosts.back());
    RemoteStatusFile(RemoteStatusFile::pathIn(m_options.runtimeFolder)).remove();
}

QList<RemoteHostStatus> RemoteHostLinks::hosts() const {
    QList<RemoteHostStatus> list;
    for (const auto& host : m_hosts)
        list.append(host->status);
    return list;
}

RemoteHostLinks::Host* RemoteHostLinks::find(const QString& name) const {
    const auto it = std::find_if(m_hosts.cbegin(), m_hosts.cend(),
                                 [&name](const auto& host) { return host->name == name; });
    return it == m_hosts.cend() ? nullptr : it->get();
}

// Goes backwards because remove() erases from m_hosts; going forwards would skip the entry after
// each one removed. Example: file [b, a] with m_hosts [a] adds b, giving [a, b], and the sort
// makes it [b, a].
void RemoteHostLinks::follow(const QStringList& names) {
    if (m_stopped)
        return;
    for (std::size_t i = m_hosts.size(); i-- > 0;) {
        if (names.contains(m_hosts[i]->name))
            continue;
        // Its sessions hear nothing more from here on.
        m_store->markDisconnected(Origin::remoteHost(m_hosts[i]->name), m_options.clock());
        remove(*m_hosts[i]);
    }
    for (const QString& name : names) {
        if (!find(name))
            add(name);
    }
    // The order of the file.
    std::stable_sort(m_hosts.begin(), m_hosts.end(), [&names](const auto& a, const auto& b) {
        // Every host left is in `names` by now, so neither index is -1.
        return names.indexOf(a->name) < names.indexOf(b->name);
    });
    publish();
}

// The host is listed before its token is loaded, so a host that fails here still shows up as down.
// These two failures are not retried: only a later change of the hosts file retries them, after
// the host is removed and added again.
void RemoteHostLinks::add(const QString& name) {
    auto owned = std::make_unique<Host>();
    Host& host = *owned;
    host.name = name;
    host.serial = ++m_serials;
    host.status = {name, RemoteLinkState::preparing, QStringLiteral("%1: preparing").arg(name)};
    m_hosts.push_back(std::move(owned));

    // The names in the hosts file passed checkHostName when it was read.
    const Result<QString> token = RemoteHostTokens(m_options.supportFolder).load(name);
    if (!token) {
        set(host, RemoteLinkState::down,
            QStringLiteral("%1: not linked: %2 (remove the host and add it again)")
                .arg(name, token.error().description));
        return;
    }
    const Result<QString> socket = localSocketFor(m_options.runtimeFolder, name);
    // The server checks this host's token on its socket and marks what arrives with the host as
    // origin.
    Result<void> listening =
        socket ? m_server->listenOnUnixSocket(socket.value(), Origin::remoteHost(name), token.value())
               : Result<void>(socket.error());
    if (!listening) {
        set(host, RemoteLinkState::down,
            QStringLiteral("%1: not linked: %2").arg(name, listening.error().description));
        return;
    }
    host.localSocket = socket.value();
    prepare(host);
}

// The link is disconnected from this object before it is destroyed, so any stateChanged it emits
// while ending never reaches linkChanged for a Host about to be erased.
void RemoteHostLinks::remove(Host& host) {
    // Held requests get their fallback through the link while it is still there; then ssh ends.
    if (!host.localSocket.isEmpty())
        m_server->closeUnixSocket(host.localSocket);
    host.retry.reset();
    if (host.link) {
        host.link->disconnect(this);
        // Ends ssh with its process group and reaps it (at once: it is killed).
        host.link.reset();
    }
    const auto it = std::find_if(m_hosts.begin(), m_hosts.end(),
                                 [&host](const auto& entry) { return entry.get() == &host; });
    // This destroys the Host, so `host` must not be used after this line.
    m_hosts.erase(it);
}

// The callback captures the name and serial, not the Host, because the host may be removed, or
// removed and added again under the same name, before the script ends. A mismatched serial drops
// the stale outcome.
void RemoteHostLinks::prepare(Host& host) {
    host.retry.reset();
    set(host, RemoteLinkState::preparing, QStringLiteral("%1: preparing").arg(host.name));
    const QString name = host.name;
    const quint64 serial = host.serial;
    m_shell->run(name, preparationScript(), m_options.prepareTimeout,
                 [this, name, serial](const RemoteShell::Outcome& outcome) {
                     Host* still = find(name);
                     if (!still || still->serial != serial || m_stopped)
                         return;
                     // An ssh failure and an unreadable preparation both reach prepared() as an
                     // error, and so both are retried.
                     if (outcome.status.failure != SshFailure::none) {
                         prepared(*still, Error{Error::other, outcome.status.line});
                         return;
                     }
                     const Result<RemotePreparation> preparation = parsePreparation(outcome.output);
                     if (!preparation) {
                         prepared(*still, Error{Error::other, QStringLiteral("%1: %2").arg(
                                                                  name, preparation.error().description)});
                         return;
                     }
                     prepared(*still, SupportPaths{preparation.value().folder}.remoteSocket());
                 });
}

// Backoff: this attempt waits `delay`, and the next waits twice that, up to lastRetry. The shown
// seconds are truncated, so 1500 ms prints as 1 s. Success resets the delay, so a later failure
// starts at firstRetry again.
void RemoteHostLinks::prepared(Host& host, const Result<QString>& remoteSocket) {
    if (!remoteSocket) {
        // Tried again like a link that went down: 1 s, doubling up to 5 min.
        const std::chrono::milliseconds delay = host.delay;
        host.delay = std::min(host.delay * 2, SshLink::lastRetry);
        const QString name = host.name;
        const quint64 serial = host.serial;
        host.retry = m_timers.start(this, delay, [this, name, serial] {
            if (Host* still = find(name); still && still->serial == serial)
                prepare(*still);
        });
        set(host, RemoteLinkState::down,
            QStringLiteral("%1; retrying in %2 s")
                .arg(remoteSocket.error().description)
                .arg(delay.count() / 1000));
        return;
    }
    host.delay = SshLink::firstRetry;
    host.link = std::make_unique<SshLink>(m_ssh, host.name, remoteSocket.value(), host.localSocket, m_timers);
    host.link->setStaleSocketCheck(m_shell);
    // A raw pointer is safe to keep here only because remove() disconnects the link from this
    // object before it erases the Host.
    Host* linked = &host;
    connect(host.link.get(), &SshLink::stateChanged, this,
            [this, linked](SshLink::State state, const QString& line) { linkChanged(*linked, state, line); });
    host.link->start();
}

// Sessions are marked disconnected only on the step from up to not up, so repeated downs while ssh
// retries mark them once.
void RemoteHostLinks::linkChanged(Host& host, SshLink::State state, const QString& line) {
    const bool wasUp = host.status.state == RemoteLinkState::up;
    switch (state) {
    case SshLink::State::connecting:
        set(host, RemoteLinkState::connecting, line);
        break;
    case SshLink::State::up:
        // The sessions come back with their next event.
        set(host, RemoteLinkState::up, line);
        break;
    case SshLink::State::down:
    case SshLink::State::stopped:
        set(host, RemoteLinkState::down, line);
        break;
    }
    if (wasUp && state != SshLink::State::up)
        m_store->markDisconnected(Origin::remoteHost(host.name), m_options.clock());
}

// An unchanged status does nothing: the status file is not rewritten and no signal is emitted.
void RemoteHostLinks::set(Host& host, RemoteLinkState state, QString line) {
    const RemoteHostStatus status{host.name, state, std::move(line)};
    if (status == host.status)
        return;
    host.status = status;
    publish();
}

// A status file that cannot be written is only logged; hostsChanged is still emitted with the
// list.
void RemoteHostLinks::publish() {
    if (m_stopped)
        return;
    const QList<RemoteHostStatus> list = hosts();
    if (const Result<void> written =
            RemoteStatusFile(RemoteStatusFile::pathIn(m_options.runtimeFolder)).write(list);
        !written)
        qWarning("remote hosts: %s", qPrintable(written.error().description));
    Q_EMIT hostsChanged(list);
}

} // namespace quorrel
