// SPDX-License-Identifier: MIT
#include "app/go_to_session.h"

#include "app/process_ancestry.h"
#include "app/x11_window_activation.h"
#include "hooks/hook_script.h"
#include "remote/remote_shell.h"

#include <QFuture>
#include <QProcess>
#include <QPromise>
#include <QThreadPool>

namespace quorrel {

namespace {

// The tmux server's socket: TMUX is "<socket>,<server pid>,<session number>" (its form was checked).
QString tmuxSocket(const QString& tmux) {
    // Cuts at the second comma from the end, so a comma in the socket path survives. Example:
    // "/tmp/tmux-1000/default,1234,0": `last` is the comma before "0", and the search from last -
    // 1 finds the comma before "1234". That leaves "/tmp/tmux-1000/default".
    const qsizetype last = tmux.lastIndexOf(QLatin1Char(','));
    return tmux.left(tmux.lastIndexOf(QLatin1Char(','), last - 1));
}

// Gives "-S <socket>" so every tmux call reaches the pane's server. Without TMUX there are no
// extra words and tmux uses its default server.
QStringList tmuxServer(const TerminalHandles& terminal) {
    if (const std::optional<QString> tmux = terminal.value("TMUX"))
        return {QStringLiteral("-S"), tmuxSocket(*tmux)};
    return {};
}

// A client's tty as tmux names it, before it becomes an argument.
bool isClientName(const QString& name) {
    // Allows only /dev/ paths of at most 64 characters made of ASCII letters, digits, '/', '_' and
    // '-'. isLetterOrNumber also accepts non-ASCII letters, so the second check inside the loop
    // rejects them.
    if (!name.startsWith(QStringLiteral("/dev/")) || name.size() > 64)
        return false;
    for (const QChar c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('/') && c != QLatin1Char('_') && c != QLatin1Char('-'))
            return false;
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

// A client as chooseClient picked it: its tty name for switch-client and its pid for finding the
// terminal window.
struct TmuxClient {
    QString name;
    qint64 pid = 0;
};

// From `list-clients -F '#{client_activity}\t#{client_pid}\t#{client_name}\t#{client_session}'`: the most
// recently active client showing `sessionName`, else the most recently active one.
std::optional<TmuxClient> chooseClient(const QByteArray& listing, const QString& sessionName) {
    std::optional<TmuxClient> best;
    qint64 bestActivity = -1;
    bool bestShowsSession = false;
    // A trailing newline leaves an empty last line, which the field count skips.
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 4)
            continue;
        bool activityOk = false;
        bool pidOk = false;
        const qint64 activity = fields[0].toLongLong(&activityOk);
        const qint64 pid = fields[1].toLongLong(&pidOk);
        const QString name = QString::fromUtf8(fields[2]);
        // Skips lines whose activity or pid does not parse, pids of 1 or less, and client names
        // that fail isClientName.
        if (!activityOk || !pidOk || pid <= 1 || !isClientName(name))
            continue;
        // The session name is everything after the third tab, taken from the raw line rather than
        // fields[3], so a name holding tabs stays whole. The offset is the three field lengths
        // plus three tabs.
        const bool showsSession =
            QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + fields[2].size() + 3)) ==
            sessionName;
        // A client showing the session beats one that does not; within the same group higher
        // activity wins, and ties keep the earlier line. Example: (100, other session) then (50,
        // this session) picks the second.
        if (!best || (showsSession && !bestShowsSession) ||
            (showsSession == bestShowsSession && activity > bestActivity)) {
            best = TmuxClient{name, pid};
            bestActivity = activity;
            bestShowsSession = showsSession;
        }
    }
    return best;
}

} // namespace

// Shared by every callback of one go() so the session copy and `done` live until the last step
// ends.
struct GoToSession::Attempt {
    AgentSession session;
    Done done;
    // Found on the way: the pane's tmux session, and "tmux pane %3 in session work, window 2".
    QString tmuxSession;
    QString tmuxPlace;
};

GoToSession::GoToSession(OneShotTimers& timers, GoToSessionOptions options, QObject* parent)
    : QObject(parent), m_timers(timers), m_options(std::move(options)),
      m_remote(new RemoteShell(SshCommand(m_options.ssh), timers, this)) {}

GoToSession::~GoToSession() = default;

// Local sessions try tmux, then kitty, then WezTerm, then the X11 window of the pid; remote ones
// try only tmux over ssh.
void GoToSession::go(const AgentSession& session, Done done) {
    auto attempt = std::make_shared<Attempt>(Attempt{session, std::move(done), {}, {}});
    // Never from inside this call.
    QMetaObject::invokeMethod(
        this,
        [this, attempt] {
            if (attempt->session.origin.isThisMachine())
                tryTmux(attempt);
            else
                tryRemoteTmux(attempt);
        },
        Qt::QueuedConnection);
}

// Falls through to kitty when there is no TMUX_PANE, when display-message fails (pane gone or
// server unreachable), or when its output has too few fields.
void GoToSession::tryTmux(const std::shared_ptr<Attempt>& attempt) {
    const std::optional<QString> pane = attempt->session.terminal.value("TMUX_PANE");
    if (!pane) {
        tryKitty(attempt);
        return;
    }
    const QStringList server = tmuxServer(attempt->session.terminal);
    // The pane's window and tmux session, which also tells whether the pane is still there.
    run(m_options.tmux,
        server + QStringList{QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("-t"),
                             *pane, QStringLiteral("#{window_index}\t#{pane_index}\t#{session_name}")},
        QProcessEnvironment::systemEnvironment(),
        [this, attempt, server, pane = *pane](bool succeeded, const QByteArray& output) {
            if (!succeeded) {
                tryKitty(attempt);
                return;
            }
            const QByteArray line = output.endsWith('\n') ? output.chopped(1) : output;
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() < 3) {
                tryKitty(attempt);
                return;
            }
            // As in chooseClient, the session name is whatever follows the second tab, so tabs
            // inside it survive.
            attempt->tmuxSession = QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2));
            // Only the window index joins the text; the pane index is read but not shown.
            attempt->tmuxPlace = QStringLiteral("tmux pane %1 in session %2, window %3")
                                     .arg(pane, attempt->tmuxSession, QString::fromUtf8(fields[0]));
            // From here every outcome finishes the attempt; a found pane never falls back to kitty
            // or the later steps.
            selectTmuxPane(attempt, server, pane);
        });
}

void GoToSession::selectTmuxPane(const std::shared_ptr<Attempt>& attempt, const QStringList& server,
                                 const QString& pane) {
    const QString sessionName = attempt->tmuxSession;
    run(m_options.tmux,
        server + QStringList{QStringLiteral("list-clients"), QStringLiteral("-F"),
                             QStringLiteral(
                                 "#{client_activity}\t#{client_pid}\t#{client_name}\t#{client_session}")},
        QProcessEnvironment::systemEnvironment(),
        [this, attempt, server, pane, sessionName](bool listed, const QByteArray& output) {
            // A failed list-clients counts the same as finding no client.
            const std::optional<TmuxClient> client =
                listed ? chooseClient(output, sessionName) : std::nullopt;
            // One tmux call with ";"-separated commands. When a client was found, switch-client -c
            // also makes that client show the pane's session.
            QStringList select =
                server +
                QStringList{QStringLiteral("select-window"), QStringLiteral("-t"), pane, QStringLiteral(";"),
                            QStringLiteral("select-pane"),   QStringLiteral("-t"), pane};
            if (client)
                select += {QStringLiteral(";"),  QStringLiteral("switch-client"),
                           QStringLiteral("-c"), client->name,
                           QStringLiteral("-t"), pane};
            run(m_options.tmux, select, QProcessEnvironment::systemEnvironment(),
                [this, attempt, client](bool selected, const QByteArray&) {
                    if (!selected) {
                        finish(attempt, false, attempt->tmuxPlace);
                        return;
                    }
                    // The pane is selected, but no screen shows it, so the result is reported as
                    // not reached.
                    if (!client) {
                        finish(attempt, false,
                               attempt->tmuxPlace +
                                   QStringLiteral(" (selected; no tmux client is attached)"));
                        return;
                    }
                    // Raises the X11 window of the client's process or one of its ancestors, as
                    // processAndAncestors lists them under procRoot, to find the terminal that
                    // runs the client.
                    raiseX11(processAndAncestors(client->pid, m_options.procRoot),
                             [this, attempt, client](bool raised) {
                                 if (raised)
                                     finish(attempt, true, attempt->tmuxPlace);
                                 else
                                     finish(attempt, false,
                                            attempt->tmuxPlace +
                                                QStringLiteral(" (now shown by the tmux client on %1, whose "
                                                               "terminal window was not found)")
                                                    .arg(client->name));
                             });
                });
        });
}

void GoToSession::tryKitty(const std::shared_ptr<Attempt>& attempt) {
    const std::optional<QString> window = attempt->session.terminal.value("KITTY_WINDOW_ID");
    const std::optional<QString> listenOn = attempt->session.terminal.value("KITTY_LISTEN_ON");
    // kitty needs both the window id and its remote-control socket; without either, WezTerm is
    // tried.
    if (!window || !listenOn) {
        tryWezterm(attempt);
        return;
    }
    run(m_options.kitten,
        {QStringLiteral("@"), QStringLiteral("--to"), *listenOn, QStringLiteral("focus-window"),
         QStringLiteral("--match"), QStringLiteral("id:") + *window},
        QProcessEnvironment::systemEnvironment(),
        [this, attempt, window = *window](bool succeeded, const QByteArray&) {
            if (succeeded)
                finish(attempt, true, QStringLiteral("kitty window %1").arg(window));
            else
                tryWezterm(attempt);
        });
}

void GoToSession::tryWezterm(const std::shared_ptr<Attempt>& attempt) {
    const std::optional<QString> pane = attempt->session.terminal.value("WEZTERM_PANE");
    if (!pane) {
        tryX11(attempt);
        return;
    }
    // The pane's socket goes only into the child's environment, so the CLI talks to the mux that
    // holds the pane.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (const std::optional<QString> socket = attempt->session.terminal.value("WEZTERM_UNIX_SOCKET"))
        environment.insert(QStringLiteral("WEZTERM_UNIX_SOCKET"), *socket);
    run(m_options.wezterm,
        {QStringLiteral("cli"), QStringLiteral("activate-pane"), QStringLiteral("--pane-id"), *pane},
        environment, [this, attempt, pane = *pane](bool succeeded, const QByteArray&) {
            if (succeeded)
                finish(attempt, true, QStringLiteral("WezTerm pane %1").arg(pane));
            else
                tryX11(attempt);
        });
}

void GoToSession::tryX11(const std::shared_ptr<Attempt>& attempt) {
    const std::optional<qint32> pid = attempt->session.pid;
    // Last resort: without a pid there is nothing to raise, so the attempt ends with a description
    // of where the session runs.
    if (!pid) {
        finish(attempt, false, sessionLocationText(attempt->session));
        return;
    }
    raiseX11(processAndAncestors(*pid, m_options.procRoot), [this, attempt](bool raised) {
        finish(attempt, raised, sessionLocationText(attempt->session));
    });
}

void GoToSession::tryRemoteTmux(const std::shared_ptr<Attempt>& attempt) {
    const QString& host = attempt->session.origin.host;
    const std::optional<QString> pane = attempt->session.terminal.value("TMUX_PANE");
    // The host name must pass checkHostName before it reaches ssh; otherwise the attempt ends
    // unreached.
    if (!pane || !checkHostName(host)) {
        finish(attempt, false, sessionLocationText(attempt->session));
        return;
    }
    // The script goes to the host's shell on ssh's standard input; every word in it that came from the hook
    // passed its form and is quoted besides.
    QString server;
    if (const std::optional<QString> tmux = attempt->session.terminal.value("TMUX"))
        server = QStringLiteral(" -S ") + HookScript::shellQuote(tmuxSocket(*tmux));
    const QString target = HookScript::shellQuote(*pane);
    // The escaped semicolons reach tmux as its own command separators instead of ending the shell
    // command. Unlike the local path, switch-client names no client here.
    const QString script = QStringLiteral("exec tmux%1 select-window -t %2 \\; select-pane -t %2 \\; "
                                          "switch-client -t %2\n")
                               .arg(server, target);
    m_remote->run(host, script.toUtf8(), m_options.timeout,
                  [this, attempt](const RemoteShell::Outcome& outcome) {
                      // ssh's outcome alone decides `reached`; the location is the generic session
                      // text.
                      finish(attempt, outcome.succeeded(), sessionLocationText(attempt->session));
                  });
}

void GoToSession::raiseX11(const QList<qint64>& pids, std::function<void(bool raised)> then) {
    // No display or no pids means nothing can be raised. The false result is still queued, so
    // `then` never runs inside this call, the same as on the threaded path.
    if (m_options.display.isEmpty() || pids.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [then] { then(false); }, Qt::QueuedConnection);
        return;
    }
    auto promise = std::make_shared<QPromise<X11Activation>>();
    QFuture<X11Activation> future = promise->future();
    promise->start();
    // The X11 search runs on a pool thread, and the promise carries its result back.
    QThreadPool::globalInstance()->start([promise, display = m_options.display, pids] {
        promise->addResult(activateWindowOfProcesses(display, pids));
        promise->finish();
    });
    // Given `this` as context, the continuation runs in this object's thread, and Qt cancels it if
    // this object is destroyed first.
    future.then(this, [then = std::move(then)](const X11Activation& activation) {
        then(activation.outcome == X11Activation::Outcome::activated);
    });
}

void GoToSession::finish(const std::shared_ptr<Attempt>& attempt, bool reached, const QString& location) {
    // exchange empties `done` before calling it, so `done` runs at most once and any later finish
    // for this attempt does nothing.
    if (attempt->done)
        std::exchange(attempt->done, {})(GoToSessionOutcome{reached, location});
}

void GoToSession::run(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment, Ran ran) {
    // Standard input and error go to the null device; standard output is read only on success.
    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Shared by both signal handlers so `end` acts once, whichever signal comes first.
    auto ended = std::make_shared<bool>(false);
    std::shared_ptr<OneShotTimers::Timer> timer =
        m_timers.start(process, m_options.timeout, [process] { process->kill(); });
    auto end = [process, ended, timer, ran = std::move(ran)](bool succeeded) mutable {
        if (*ended)
            return;
        *ended = true;
        // Output is read before deleteLater; the process stays valid until the event loop deletes
        // it.
        const QByteArray output = succeeded ? process->readAllStandardOutput() : QByteArray();
        process->deleteLater();
        ran(succeeded, output);
    };
    // Success means a normal exit with code 0.
    connect(process, &QProcess::finished, process, [end](int code, QProcess::ExitStatus status) mutable {
        end(status == QProcess::NormalExit && code == 0);
    });
    connect(process, &QProcess::errorOccurred, process, [end](QProcess::ProcessError error) mutable {
        // Only a failed start ends the run here; other errors are left for `finished`.
        if (error == QProcess::FailedToStart)
            end(false);
    });
    process->start();
}

QString sessionLocationText(const AgentSession& session) {
    const TerminalHandles& terminal = session.terminal;
    const QString host = originSuffix(session.origin);
    // A tmux pane is named for any origin, with the host suffix appended.
    if (const std::optional<QString> pane = terminal.value("TMUX_PANE"))
        return QStringLiteral("tmux pane %1%2").arg(*pane, host);
    // kitty, WezTerm and pid handles are named only for this machine.
    if (session.origin.isThisMachine()) {
        if (const std::optional<QString> window = terminal.value("KITTY_WINDOW_ID"))
            return QStringLiteral("kitty window %1").arg(*window);
        if (const std::optional<QString> pane = terminal.value("WEZTERM_PANE"))
            return QStringLiteral("WezTerm pane %1").arg(*pane);
        if (session.pid)
            return QStringLiteral("terminal window of pid %1").arg(*session.pid);
    }
    // Example: cwd "/srv/x" gives "a terminal<suffix> in /srv/x (its hooks did not say which)"; an
    // empty cwd drops the folder part.
    const QString folder = session.cwd.isEmpty() ? QString() : QStringLiteral(" in %1").arg(session.cwd);
    return QStringLiteral("a terminal%1%2 (its hooks did not say which)").arg(host, folder);
}

} // namespace quorrel
