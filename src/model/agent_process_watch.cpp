// SPDX-License-Identifier: MIT
#include "model/agent_process_watch.h"

#include <QSocketNotifier>
#include <algorithm>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434 // the same number on every architecture
#endif

namespace quorrel {

namespace {

// Gives the pidfd, or a negative value when the call fails.
int openPidfd(qint32 pid) {
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
}

} // namespace

int AgentProcessWatch::defaultMaxPidfds() {
    rlimit limit{};
    // Without a known finite limit the budget is 1,024. Otherwise it is half the soft limit,
    // capped at 1,024: a limit of 1,024 gives 512, and 4,096 gives 1,024.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return int(std::min<rlim_t>(limit.rlim_cur / 2, 1024));
}

AgentProcessWatch::AgentProcessWatch(bool usePidfd, QString procRoot, QObject* parent)
    : AgentProcessWatch(usePidfd, std::move(procRoot), defaultMaxPidfds(), defaultRecheckInterval, parent) {}

AgentProcessWatch::AgentProcessWatch(bool usePidfd, QString procRoot, int maxPidfds,
                                     std::chrono::milliseconds recheckInterval, QObject* parent)
    : QObject(parent), m_usePidfd(usePidfd), m_procRoot(std::move(procRoot)), m_maxPidfds(maxPidfds),
      m_recheckTimer(this) {
    m_recheckTimer.setInterval(recheckInterval);
    // The timer is started and stopped only by updateRecheckTimer().
    connect(&m_recheckTimer, &QTimer::timeout, this, &AgentProcessWatch::recheck);
}

AgentProcessWatch::~AgentProcessWatch() {
    // Closes every pidfd still held. m_exited is not called for these watches.
    for (Watch& watch : m_watches)
        release(watch);
}

void AgentProcessWatch::watch(qint32 pid) {
    // Non-positive pids and pids already watched are ignored, so watching a pid again keeps its
    // first start time.
    if (pid <= 0 || m_watches.contains(pid))
        return;
    const Result<ProcessIdentity> first = ProcessIdentity::lookUp(pid, m_procRoot);
    // The process is certainly gone already: it is reported on a later turn of the event loop,
    // never from inside watch().
    if (!first && ProcessIdentity::isGone(first.error())) {
        reportExited(pid);
        return;
    }
    Watch watch;
    // If /proc could not be read but the process is not known to be gone, it is watched with no
    // start time and no pidfd, and recheck() fills the time in later.
    if (first) {
        watch.startTicks = first.value().startTicks;
        // False means the pid was reused between the two /proc reads, so the process meant has
        // exited.
        if (!attachPidfd(pid, watch)) {
            reportExited(pid);
            return;
        }
    }
    m_watches.insert(pid, watch);
    updateRecheckTimer();
}

bool AgentProcessWatch::attachPidfd(qint32 pid, Watch& watch) {
    // Each of these cases keeps the watch on /proc rechecks instead of failing it.
    if (!m_usePidfd || m_pidfds >= m_maxPidfds || !watch.startTicks)
        return true;
    const int pidfd = openPidfd(pid);
    if (pidfd < 0)
        return true; // looked at in /proc instead
    // The pid may have changed hands between reading /proc and opening the pidfd: the descriptor then
    // belongs to the newcomer, and the process meant is gone.
    const Result<ProcessIdentity> again = ProcessIdentity::lookUp(pid, m_procRoot);
    if (!again) {
        ::close(pidfd);
        // Gone, or not known now: then /proc tells later.
        return !ProcessIdentity::isGone(again.error());
    }
    // Same pid but a different start time: the pidfd belongs to a newcomer.
    if (again.value().startTicks != *watch.startTicks) {
        ::close(pidfd);
        return false;
    }
    watch.pidfd = pidfd;
    ++m_pidfds;
    watch.notifier = new QSocketNotifier(qintptr(pidfd), QSocketNotifier::Read, this);
    // forget() returns false once unwatch() or recheck() has already ended this watch, so this
    // path reports the exit at most once.
    connect(watch.notifier, &QSocketNotifier::activated, this, [this, pid] {
        if (forget(pid) && m_exited)
            m_exited(pid);
    });
    return true;
}

void AgentProcessWatch::unwatch(qint32 pid) {
    forget(pid);
}

bool AgentProcessWatch::forget(qint32 pid) {
    const auto it = m_watches.find(pid);
    if (it == m_watches.end())
        return false;
    release(*it);
    m_watches.erase(it);
    updateRecheckTimer();
    return true;
}

void AgentProcessWatch::recheck() {
    QList<qint32> gone;
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        // A watch with a pidfd learns of the exit from its notifier.
        if (it->pidfd >= 0)
            continue;
        const Result<ProcessIdentity> now = ProcessIdentity::lookUp(it.key(), m_procRoot);
        if (!now) {
            if (ProcessIdentity::isGone(now.error()))
                gone.append(it.key());
            continue; // not known now; looked at again next time
        }
        // A watch that started without a start time takes the first one read now as the process's
        // own.
        if (!it->startTicks)
            it->startTicks = now.value().startTicks;
        else if (*it->startTicks != now.value().startTicks) {
            gone.append(it.key());
            continue;
        }
        // A pidfd freed since (or descriptors to be had again) takes over from the rechecks.
        if (!attachPidfd(it.key(), *it))
            gone.append(it.key());
    }
    // Forgetting happens only after the walk, since forget() erases from m_watches and would break
    // the iteration.
    for (const qint32 pid : std::as_const(gone)) {
        if (forget(pid) && m_exited)
            m_exited(pid);
    }
    updateRecheckTimer();
}

// A watched pid gives its stored time. Any other pid is read from /proc on each call, and the
// result is not stored.
std::optional<quint64> AgentProcessWatch::startTicks(qint32 pid) {
    if (const auto it = m_watches.constFind(pid); it != m_watches.cend() && it->startTicks)
        return it->startTicks;
    const Result<ProcessIdentity> now = ProcessIdentity::lookUp(pid, m_procRoot);
    if (!now)
        return std::nullopt;
    return now.value().startTicks;
}

void AgentProcessWatch::release(Watch& watch) {
    // The notifier is deleted before its descriptor is closed. The counter drops only when a pidfd
    // was held.
    delete watch.notifier;
    watch.notifier = nullptr;
    if (watch.pidfd >= 0) {
        ::close(watch.pidfd);
        --m_pidfds;
    }
    watch.pidfd = -1;
}

void AgentProcessWatch::reportExited(qint32 pid) {
    // Deferred to the event loop, and skipped if the pid is being watched again by then.
    QTimer::singleShot(0, this, [this, pid] {
        if (m_exited && !m_watches.contains(pid))
            m_exited(pid);
    });
}

void AgentProcessWatch::updateRecheckTimer() {
    // E.g. three watches and two pidfds: one watch relies on /proc, so the timer runs. A running
    // timer is left alone, so its interval is not restarted.
    const bool needed = m_watches.size() > m_pidfds; // some are watched without a pidfd
    if (needed && !m_recheckTimer.isActive())
        m_recheckTimer.start();
    else if (!needed)
        m_recheckTimer.stop();
}

} // namespace quorrel
