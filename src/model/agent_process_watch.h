// SPDX-License-Identifier: MIT
#pragma once

#include "model/process_identity.h"
#include "model/process_watching.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

class QSocketNotifier;

namespace quorrel {

// Waits for agent processes to exit without polling: a pidfd per process (pidfd_open), readable once the
// process has exited, behind a socket notifier on this object's thread. Pidfds are descriptors, and every one
// is polled on each turn of the thread's event loop, so at most `maxPidfds` are held. A process beyond that,
// or one for which no pidfd could be had (a kernel before 5.3, no descriptor left), is looked at in /proc
// when recheck() is called and every `recheckInterval` while there is one, its start time compared with the
// one seen first, so that a later process given the same pid does not pass for it. Only a process that is
// certainly gone counts as exited: one that cannot be looked at just now (no descriptor left, say) is
// looked at again later.
class AgentProcessWatch : public QObject, public ProcessWatching {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultRecheckInterval = std::chrono::seconds(5);

    // Half the descriptors the process may open, and no more than 1,024.
    static int defaultMaxPidfds();

    explicit AgentProcessWatch(bool usePidfd = true, QString procRoot = QStringLiteral("/proc"),
                               QObject* parent = nullptr);
    AgentProcessWatch(bool usePidfd, QString procRoot, int maxPidfds,
                      std::chrono::milliseconds recheckInterval, QObject* parent = nullptr);
    ~AgentProcessWatch() override;

    void setExitedCallback(Exited exited) override { m_exited = std::move(exited); }
    void watch(qint32 pid) override;
    void unwatch(qint32 pid) override;
    void recheck() override;
    std::optional<quint64> startTicks(qint32 pid) override;

    qsizetype watchedCount() const { return m_watches.size(); }
    qsizetype pidfdCount() const { return m_pidfds; }

private:
    struct Watch {
        std::optional<quint64> startTicks; // unknown while /proc could not be read
        int pidfd = -1;
        QSocketNotifier* notifier = nullptr;
    };

    // Gives the watch a pidfd when the budget allows; false when the process turned out to be gone.
    bool attachPidfd(qint32 pid, Watch& watch);
    void release(Watch& watch);
    // Ends the watch of `pid`; false when it was not watched.
    bool forget(qint32 pid);
    void reportExited(qint32 pid);
    void updateRecheckTimer();

    bool m_usePidfd;
    QString m_procRoot;
    int m_maxPidfds;
    int m_pidfds = 0;
    Exited m_exited;
    QHash<qint32, Watch> m_watches;
    QTimer m_recheckTimer;
};

} // namespace quorrel
