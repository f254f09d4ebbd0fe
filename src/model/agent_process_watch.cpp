// SPDX-License-Identifier: MIT
#include "model/agent_process_watch.h"

#include <QSocketNotifier>
#include <QTimer>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434 // the same number on every architecture
#endif

namespace quorrel {

namespace {

int openPidfd(qint32 pid) {
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
}

} // namespace

AgentProcessWatch::AgentProcessWatch(bool usePidfd, QString procRoot, QObject* parent)
    : QObject(parent), m_usePidfd(usePidfd), m_procRoot(std::move(procRoot)) {}

AgentProcessWatch::~AgentProcessWatch() {
    for (Watch& watch : m_watches)
        release(watch);
}

qsizetype AgentProcessWatch::pidfdCount() const {
    qsizetype count = 0;
    for (const Watch& watch : m_watches)
        count += watch.pidfd >= 0 ? 1 : 0;
    return count;
}

void AgentProcessWatch::watch(qint32 pid) {
    if (pid <= 0 || m_watches.contains(pid))
        return;
    const std::optional<ProcessIdentity> first = ProcessIdentity::read(pid, m_procRoot);
    if (!first) {
        reportExited(pid);
        return;
    }
    Watch watch;
    watch.startTicks = first->startTicks;
    if (m_usePidfd) {
        watch.pidfd = openPidfd(pid);
        // The pid may have changed hands between reading /proc and opening the pidfd: the descriptor then
        // belongs to the newcomer, and the process meant is gone.
        const std::optional<ProcessIdentity> again = ProcessIdentity::read(pid, m_procRoot);
        if (!again || again->startTicks != watch.startTicks) {
            release(watch);
            reportExited(pid);
            return;
        }
    }
    if (watch.pidfd >= 0) {
        watch.notifier = new QSocketNotifier(qintptr(watch.pidfd), QSocketNotifier::Read, this);
        connect(watch.notifier, &QSocketNotifier::activated, this, [this, pid] {
            const auto it = m_watches.find(pid);
            if (it == m_watches.end())
                return;
            release(*it);
            m_watches.erase(it);
            if (m_exited)
                m_exited(pid);
        });
    }
    m_watches.insert(pid, watch);
}

void AgentProcessWatch::unwatch(qint32 pid) {
    const auto it = m_watches.find(pid);
    if (it == m_watches.end())
        return;
    release(*it);
    m_watches.erase(it);
}

void AgentProcessWatch::recheck() {
    QList<qint32> gone;
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it) {
        if (it->pidfd >= 0)
            continue;
        const std::optional<ProcessIdentity> now = ProcessIdentity::read(it.key(), m_procRoot);
        if (!now || now->startTicks != it->startTicks)
            gone.append(it.key());
    }
    for (const qint32 pid : std::as_const(gone)) {
        unwatch(pid);
        if (m_exited)
            m_exited(pid);
    }
}

void AgentProcessWatch::release(Watch& watch) {
    delete watch.notifier;
    watch.notifier = nullptr;
    if (watch.pidfd >= 0)
        ::close(watch.pidfd);
    watch.pidfd = -1;
}

void AgentProcessWatch::reportExited(qint32 pid) {
    QTimer::singleShot(0, this, [this, pid] {
        if (m_exited && !m_watches.contains(pid))
            m_exited(pid);
    });
}

} // namespace quorrel
