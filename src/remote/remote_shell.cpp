// SPDX-License-Identifier: MIT
#include "remote/remote_shell.h"

#include "remote/ssh_process.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <utility>

namespace quorrel {

// One ssh process in flight, held in m_runs until finish() removes and deletes it. The process's
// connections are cut before that, because their lambdas hold this raw pointer.
struct RemoteShell::Run {
    QString host;
    QProcess* process = nullptr;
    std::unique_ptr<OneShotTimers::Timer> timer;
    Done done;
    QByteArray output;
    QByteArray error;
    // Set once, when standard output passes maximumOutput. It makes the outcome a failure whatever
    // the exit code.
    bool tooLong = false;
    std::chrono::milliseconds timeout{};
};

RemoteShell::RemoteShell(SshCommand ssh, OneShotTimers& timers, QObject* parent)
    : QObject(parent), m_ssh(std::move(ssh)), m_timers(timers) {}

// Ends every run still in flight, with its process group, and calls no `done`. Disconnecting first
// keeps the finished handler from reaching finish() during teardown.
RemoteShell::~RemoteShell() {
    for (Run* run : std::as_const(m_runs)) {
        run->timer.reset();
        run->process->disconnect(this);
        endGroup(*run->process, true);
        run->process->waitForFinished(1000); // ends at once after SIGKILL: reaps it
        delete run->process;
        delete run;
    }
}

void RemoteShell::run(const QString& host, const QByteArray& script, std::chrono::milliseconds timeout,
                      Done done) {
    // The timer is started below and assigned then, because its callback needs `run` to exist.
    auto* run = new Run{host, new QProcess(this), 0, std::move(done), {}, {}, false, timeout};
    m_runs.append(run);
    QProcess* process = run->process;
    connect(process, &QProcess::readyReadStandardOutput, this, [this, run] {
        run->output += run->process->readAllStandardOutput();
        // The flag keeps endGroup from being called on every further chunk that arrives before the
        // process ends.
        if (run->output.size() > maximumOutput && !run->tooLong) {
            run->tooLong = true;
            endGroup(*run->process, true);
        }
    });
    // Standard error past the limit is still read but dropped, so the pipe keeps draining; what
    // was kept goes to sshExitStatus.
    connect(process, &QProcess::readyReadStandardError, this, [run] {
        if (run->error.size() < maximumOutput)
            run->error += run->process->readAllStandardError();
        else
            run->process->readAllStandardError();
    });
    // Decides the outcome in this order: too much output, then an end by signal, then ssh's exit
    // code, which sshExitStatus classifies (255 is ssh's own failure, any other code is the
    // script's).
    connect(process, &QProcess::finished, this, [this, run](int exitCode, QProcess::ExitStatus status) {
        run->output += run->process->readAllStandardOutput();
        run->error += run->process->readAllStandardError();
        Outcome outcome;
        outcome.output = run->output;
        outcome.error = run->error;
        if (run->tooLong) {
            outcome.status = {SshFailure::other,
                              QStringLiteral("%1: the remote script printed more than %2 bytes")
                                  .arg(run->host)
                                  .arg(maximumOutput)};
        } else if (status != QProcess::NormalExit) {
            outcome.status = {SshFailure::other,
                              QStringLiteral("%1: ssh was ended by a signal").arg(run->host)};
        } else {
            outcome.exitCode = exitCode;
            outcome.status = sshExitStatus(run->host, exitCode, run->error);
        }
        finish(run, std::move(outcome));
    });
    // A process that failed to start emits no finished, so it is reported here. Other errors are
    // left to the finished handler.
    connect(process, &QProcess::errorOccurred, this, [this, run](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        Outcome outcome;
        outcome.status = sshStartFailure(run->host, m_ssh.program(), run->process->errorString());
        finish(run, std::move(outcome));
    });
    // On timeout the process is disconnected first, so a later finished cannot report a second
    // time. It deletes itself once it has ended, and `process` is cleared so that finish() does
    // not delete it as well.
    run->timer = m_timers.start(this, timeout, [this, run] {
        run->timer.reset();
        Outcome outcome;
        outcome.output = run->output;
        outcome.error = run->error;
        outcome.status = {SshFailure::timedOut, QStringLiteral("%1: no answer within %2 s; ssh was ended")
                                                    .arg(run->host)
                                                    .arg(double(run->timeout.count()) / 1000.0)};
        run->process->disconnect(this);
        endGroup(*run->process, true);
        // Reaped once it has ended, without waiting here.
        QProcess* ending = run->process;
        connect(ending, &QProcess::finished, ending, &QObject::deleteLater);
        // A process that has already ended will not emit finished again, so it is deleted now.
        if (ending->state() == QProcess::NotRunning)
            ending->deleteLater();
        run->process = nullptr;
        finish(run, std::move(outcome));
    });
    // Closing standard input after the script lets `sh -s` see the end of its input and run the
    // script to its end.
    startInOwnGroup(*process, m_ssh.program(), m_ssh.run(host, QStringLiteral("sh -s")));
    process->write(script);
    process->closeWriteChannel();
}

// The removeOne guard means that only the first of finished, the start failure and the timeout
// reports; any later call returns without doing anything.
void RemoteShell::finish(Run* run, Outcome outcome) {
    if (!m_runs.removeOne(run))
        return;
    run->timer.reset();
    if (run->process) {
        run->process->disconnect(this);
        run->process->deleteLater();
    }
    Done done = std::move(run->done);
    delete run;
    // Never from inside run(): a start failure is reported from the event loop too.
    QTimer::singleShot(0, this, [done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
}

// umask 077 keeps what the script creates private. fail prints one error line and exits 1.
// XDG_DATA_HOME is used only when it is absolute, so with HOME=/home/u and XDG_DATA_HOME unset the
// folder is /home/u/.local/share/Quorrel. The folder must not be a symbolic link and must belong
// to this account. The end line marks the output as complete.
QByteArray preparationScript() {
    return QByteArrayLiteral(R"script(set -u
umask 077
fail() { printf 'quorrel-prepare:error=%s\n' "$1"; exit 1; }
[ -n "${HOME:-}" ] || fail 'HOME is not set'
case "$HOME" in /*) ;; *) fail 'HOME is not an absolute path' ;; esac
base="${XDG_DATA_HOME:-}"
case "$base" in /*) ;; *) base="$HOME/.local/share" ;; esac
folder="$base/Quorrel"
newline='
'
case "$folder" in *"$newline"*) fail 'the home path holds a line break' ;; esac
mkdir -p "$folder" 2>/dev/null || fail "cannot create $folder"
[ -d "$folder" ] && [ ! -L "$folder" ] || fail "$folder is not a folder"
[ -O "$folder" ] || fail "$folder belongs to another account"
chmod 700 "$folder" || fail "cannot make $folder private"
printf 'quorrel-prepare:home=%s\n' "$HOME"
printf 'quorrel-prepare:folder=%s\n' "$folder"
printf 'quorrel-prepare:architecture=%s\n' "$(uname -m)"
printf 'quorrel-prepare:claude=%s\n' "$(command -v claude 2>/dev/null)"
printf 'quorrel-prepare:codex=%s\n' "$(command -v codex 2>/dev/null)"
printf 'quorrel-prepare:end=\n'
)script");
}

// Lines without the prefix, such as those that login files print, are skipped, as are lines
// without '='. The value starts after the first '=', so it may itself hold '='. The first error
// line returns at once, and a repeated key keeps its last value.
Result<RemotePreparation> parsePreparation(const QByteArray& output) {
    static const QByteArray prefix = "quorrel-prepare:";
    RemotePreparation preparation;
    bool ended = false;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith(prefix))
            continue;
        const QByteArray rest = line.mid(prefix.size());
        const qsizetype equals = rest.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = rest.left(equals);
        const QString value = QString::fromUtf8(rest.mid(equals + 1));
        if (key == "error")
            return Error{Error::other, QStringLiteral("preparing the host failed: %1").arg(value)};
        if (key == "home")
            preparation.home = value;
        else if (key == "folder")
            preparation.folder = value;
        else if (key == "architecture")
            preparation.architecture = value;
        else if (key == "claude")
            preparation.claudePath = value;
        else if (key == "codex")
            preparation.codexPath = value;
        else if (key == "end")
            ended = true;
    }
    // A path of ours on the host must be one line and absolute: it goes into files and ssh's arguments.
    if (!ended || !preparation.home.startsWith(u'/') || !preparation.folder.startsWith(u'/') ||
        preparation.architecture.isEmpty())
        return Error{Error::invalidData, QStringLiteral("preparing the host printed no complete answer")};
    return preparation;
}

} // namespace quorrel
