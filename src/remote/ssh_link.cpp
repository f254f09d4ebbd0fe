// SPDX-License-Identifier: MIT
#include "remote/ssh_link.h"

#include "remote/remote_shell.h"
#include "remote/ssh_process.h"
#include "remote/stale_socket.h"

#include <QPointer>
#include <QProcess>
#include <algorithm>
#include <utility>

namespace quorrel {

namespace {

// ssh's debug output grows only while it connects; what is kept of it is bounded all the same.
constexpr qsizetype keptError = 64 * 1024;

// ssh's messages without its debug lines, for the status.
QByteArray withoutDebugLines(const QByteArray& standardError) {
    // Each line that stays gets its line break back. Splitting a text that ends in '\n' yields a
    // last empty piece, and the emptiness test drops it along with blank lines.
    QByteArray kept;
    for (const QByteArray& line : standardError.split('\n')) {
        // Verbose mode also reports the session's totals when it ends.
        if (!line.startsWith("debug") && !line.startsWith("OpenSSH_") && !line.startsWith("Transferred:") &&
            !line.startsWith("Bytes per second:") && !line.trimmed().isEmpty())
            kept += line + '\n';
    }
    return kept;
}

} // namespace

// The timer source is held by reference, so it must outlive the link. Nothing runs until start().
SshLink::SshLink(SshCommand ssh, QString host, QString remoteSocket, QString localSocket,
                 OneShotTimers& timers, QObject* parent)
    : QObject(parent), m_ssh(std::move(ssh)), m_host(std::move(host)),
      m_remoteSocket(std::move(remoteSocket)), m_localSocket(std::move(localSocket)), m_timers(timers) {}

SshLink::~SshLink() {
    // The pending retry timer is dropped before ssh is ended.
    m_retry.reset();
    if (m_process) {
        // Disconnected first, so that the end of the killed process cannot reach ended() on a link
        // that is being destroyed.
        m_process->disconnect(this);
        // Unlike stop(), the group gets SIGKILL and the process is waited for here, because the
        // QProcess is deleted at once rather than later.
        endGroup(*m_process, true);
        m_process->waitForFinished(1000); // ends at once after SIGKILL: reaps it
        delete m_process;
    }
}

// Calling start() while connecting, up or down does nothing. From stopped, the backoff starts
// again at one second.
void SshLink::start() {
    if (m_state != State::stopped)
        return;
    m_delay = firstRetry;
    launch();
}

void SshLink::stop() {
    m_retry.reset();
    if (m_process) {
        // m_process is null before the group is signalled. ended() then returns at once, and a
        // pending stale-socket answer sees the stopped state and is dropped.
        QProcess* process = std::exchange(m_process, nullptr);
        process->disconnect(this);
        // Reaped once it has ended, without waiting here.
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        endGroup(*process);
    }
    // Cleared so that failure() reports none once stopped.
    m_failure = SshFailure::none;
    setState(State::stopped, QStringLiteral("%1: stopped").arg(m_host));
}

void SshLink::launch() {
    m_retry.reset();
    // The arguments are built before any process exists. A rejected host or socket path leaves the
    // link down with the reason, and no retry is scheduled here.
    const Result<QStringList> arguments = m_ssh.link(m_host, m_remoteSocket, m_localSocket);
    if (!arguments) {
        m_failure = SshFailure::other;
        setState(State::down, QStringLiteral("%1: %2").arg(m_host, arguments.error().description));
        return;
    }
    // Each attempt starts with empty stderr, so the marker search in readError() and the status in
    // ended() see only this run's output.
    m_error.clear();
    m_failure = SshFailure::none;
    m_process = new QProcess(this);
    connect(m_process, &QProcess::readyReadStandardError, this, &SshLink::readError);
    connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        ended(exitCode, status != QProcess::NormalExit);
    });
    // A process that never ran emits no finished, so only FailedToStart calls ended() here, with
    // exit code -1.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended(-1, false);
    });
    setState(State::connecting, QStringLiteral("%1: connecting").arg(m_host));
    // -v is put before the built arguments so that ssh prints the forward-success debug line that
    // readError() waits for.
    startInOwnGroup(*m_process, m_ssh.program(), QStringList{QStringLiteral("-v")} + arguments.value());
    // ssh reads end-of-file on its standard input at once; nothing is ever written to it.
    m_process->closeWriteChannel();
}

void SshLink::readError() {
    const QByteArray more = m_process->readAllStandardError();
    // The size is checked before the append, so once 64 KiB are held further output is read and
    // dropped, while one read may still take the buffer past the bound.
    if (m_error.size() < keptError)
        m_error += more;
    // The whole buffer is searched, not only this chunk, so a marker split between two reads is
    // still found. Only a match while connecting changes the state, and reaching up resets the
    // backoff to one second.
    if (m_state == State::connecting && m_error.contains("remote forward success for: listen")) {
        m_delay = firstRetry;
        setState(State::up, QStringLiteral("%1: connected").arg(m_host));
    }
}

void SshLink::ended(int exitCode, bool crashed) {
    // Both finished and errorOccurred can lead here. The first call nulls m_process, and any later
    // one returns.
    if (!m_process)
        return;
    QProcess* process = std::exchange(m_process, nullptr);
    const bool failedToStart = process->error() == QProcess::FailedToStart;
    const QString reason = process->errorString();
    // Whatever ssh wrote after the last readyRead is collected before the status is built.
    m_error += process->readAllStandardError();
    process->disconnect(this);
    process->deleteLater();

    // The cases are checked in this order: a process that never ran, one killed by a signal, ssh's
    // own failure (255, classified from its messages without the -v debug lines), then any other
    // code.
    SshStatus status;
    if (failedToStart)
        status = sshStartFailure(m_host, m_ssh.program(), reason);
    else if (crashed)
        status = {SshFailure::other, QStringLiteral("%1: ssh was ended by a signal").arg(m_host)};
    else if (exitCode == 255)
        status = sshExitStatus(m_host, exitCode, withoutDebugLines(m_error));
    else
        // A link runs no remote command: any end is a failure, whatever ssh returned.
        status = {SshFailure::other,
                  QStringLiteral("%1: ssh ended with exit code %2").arg(m_host).arg(exitCode)};
    m_failure = status.failure;
    // A refused forward with a shell set may be a stale socket file on the host, so it is checked
    // before any retry is scheduled. Every other failure backs off.
    if (status.failure == SshFailure::forwardingRefused && m_shell)
        checkStaleSocket(status.line);
    else
        retryLater(status.line);
}

void SshLink::checkStaleSocket(const QString& line) {
    // The link is down with no retry timer and no process; the callback checks exactly this to
    // know its answer is still wanted.
    setState(State::down, line + QStringLiteral("; checking the socket on the host"));
    // The shell may answer after this link is destroyed, and the QPointer lets the callback tell.
    QPointer<SshLink> alive(this);
    m_shell->run(
        m_host, staleSocketScript(m_remoteSocket), std::chrono::seconds(30),
        [this, alive, line](const RemoteShell::Outcome& outcome) {
            // Stopped (or started again) meanwhile: the answer is old.
            if (!alive || m_state != State::down || m_process || m_retry)
                return;
            // A failed shell run counts as unchecked, with the shell's own status line as the
            // detail.
            QString detail;
            const RemoteSocket socket = outcome.succeeded() ? parseStaleSocketAnswer(outcome.output, &detail)
                                                            : RemoteSocket::unchecked;
            if (!outcome.succeeded())
                detail = outcome.status.line;
            switch (socket) {
            // The stale socket is gone, so ssh starts again at once, without using up a backoff
            // step.
            case RemoteSocket::removed:
                launch();
                return;
            case RemoteSocket::live:
                retryLater(QStringLiteral("%1: another Quorrel holds this host (its socket %2 answers)")
                               .arg(m_host, m_remoteSocket));
                return;
            case RemoteSocket::unchecked:
                retryLater(line + QStringLiteral(" (the socket could not be checked: %1)").arg(detail));
                return;
            // Nothing is at the path, so the refusal has another cause, and ssh's own message is
            // retried with backoff.
            case RemoteSocket::absent:
                break;
            }
            retryLater(line);
        });
}

void SshLink::retryLater(const QString& line) {
    // The wait used now is the current delay, and the next one doubles, capped at lastRetry. From
    // 1 s the waits go 1, 2, 4, … 256 s, then 300 s each time until the link is up again.
    const std::chrono::milliseconds delay = m_delay;
    m_delay = std::min(m_delay * 2, lastRetry);
    m_retry = m_timers.start(this, delay, [this] { launch(); });
    // Whole seconds are shown: 1000 ms reads 1, and 300000 ms reads 300.
    setState(State::down, QStringLiteral("%1; retrying in %2 s").arg(line).arg(delay.count() / 1000));
}

// Every call emits stateChanged, even when the state is the same and only the line differs.
void SshLink::setState(State state, QString line) {
    m_state = state;
    m_line = std::move(line);
    Q_EMIT stateChanged(m_state, m_line);
}

} // namespace quorrel
