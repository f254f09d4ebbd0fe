// SPDX-License-Identifier: MIT
#include "codex/codex_process_group.h"

#include <QTimer>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace quorrel {

namespace {

// A process group still has a member (a zombie not yet reaped counts too). Never asks about group 0 or 1:
// kill(0, ...) and kill(-1, ...) would reach our own group or every process we may signal.
bool groupAlive(qint64 group) {
    return group > 1 && ::kill(-pid_t(group), 0) == 0;
}

void signalGroup(qint64 group, int signal) {
    if (group > 1)
        ::kill(-pid_t(group), signal);
}

} // namespace

CodexProcessGroup::CodexProcessGroup(int terminateChecks, std::chrono::milliseconds terminateCheckInterval,
                                     QObject* parent)
    : QObject(parent), m_terminateChecks(terminateChecks), m_terminateCheckInterval(terminateCheckInterval) {}

CodexProcessGroup::~CodexProcessGroup() {
    // Nothing of the group may outlive us; QProcess reaps the direct child.
    if (m_process && (m_process->state() != QProcess::NotRunning || groupAlive(m_group))) {
        signalGroup(m_group, SIGKILL);
        m_process->kill();
    }
}

void CodexProcessGroup::start(const QString& program, const QStringList& arguments) {
    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(arguments);
    // Never read: the null device keeps the child from blocking on a full pipe.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setChildProcessModifier([] { ::setpgid(0, 0); });

    connect(process, &QProcess::started, this, [this, process] {
        if (process != m_process)
            return;
        m_group = process->processId();
        Q_EMIT started();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || process != m_process)
            return;
        const QString reason = process->errorString();
        m_process = nullptr;
        m_group = 0;
        process->deleteLater();
        Q_EMIT failedToStart(reason);
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        if (process == m_process)
            Q_EMIT finished(exitCode, status);
    });

    m_process = process;
    m_group = 0;
    process->start();
}

void CodexProcessGroup::forget() {
    if (QProcess* process = std::exchange(m_process, nullptr))
        process->deleteLater();
    m_group = 0;
}

void CodexProcessGroup::terminate(Done done) {
    QProcess* process = std::exchange(m_process, nullptr);
    const qint64 group = std::exchange(m_group, 0);
    const auto running = [process, group] {
        return (process && process->state() != QProcess::NotRunning) || groupAlive(group);
    };
    const auto release = [process] {
        if (!process)
            return;
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            return;
        }
        // Killed but not reaped yet: it deletes itself once reaped, and must not die with us before that
        // (QProcess would then wait for it, blocking this thread).
        process->setParent(nullptr);
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
    };

    if (!running()) {
        release();
        if (done)
            done();
        return;
    }
    signalGroup(group, SIGTERM);
    if (process && group <= 1)
        process->terminate(); // the group was never known: at least the child itself

    // Checked on every tick and whenever the direct child ends, whichever comes first.
    auto* ticker = new QTimer(this);
    ticker->setInterval(m_terminateCheckInterval);
    auto checks = std::make_shared<int>(0);
    auto finishedAlready = std::make_shared<bool>(false);
    const auto complete = [ticker, release, done, finishedAlready] {
        *finishedAlready = true;
        ticker->stop();
        ticker->deleteLater();
        release();
        if (done)
            done();
    };
    const auto check = [running, complete, checks, finishedAlready, process, group,
                        limit = m_terminateChecks](bool tick) {
        if (*finishedAlready)
            return;
        if (!running()) {
            complete();
            return;
        }
        if (tick && ++*checks >= limit) {
            signalGroup(group, SIGKILL);
            if (process && process->state() != QProcess::NotRunning)
                process->kill();
            complete();
        }
    };
    connect(ticker, &QTimer::timeout, this, [check] { check(true); });
    if (process)
        connect(process, &QProcess::finished, ticker, [check] { check(false); });
    ticker->start();
}

} // namespace quorrel
