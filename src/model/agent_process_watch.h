// SPDX-License-Identifier: MIT
#pragma once

#include "model/process_identity.h"
#include "model/process_watching.h"

#include <QHash>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace quorrel {

// Waits for agent processes to exit without polling: a pidfd per process (pidfd_open), readable once the
// process has exited, behind a socket notifier on this object's thread. Where no pidfd can be had (a kernel
// before 5.3, or no descriptor left) the process is looked at in /proc when recheck() is called, its start
// time compared with the one seen first, so that a later process given the same pid does not pass for it.
class AgentProcessWatch : public QObject, public ProcessWatching {
    Q_OBJECT
public:
    explicit AgentProcessWatch(bool usePidfd = true, QString procRoot = QStringLiteral("/proc"),
                               QObject* parent = nullptr);
    ~AgentProcessWatch() override;

    void setExitedCallback(Exited exited) override { m_exited = std::move(exited); }
    void watch(qint32 pid) override;
    void unwatch(qint32 pid) override;
    void recheck() override;

    qsizetype watchedCount() const { return m_watches.size(); }
    qsizetype pidfdCount() const;

private:
    struct Watch {
        quint64 startTicks = 0;
        int pidfd = -1;
        QSocketNotifier* notifier = nullptr;
    };

    void release(Watch& watch);
    void reportExited(qint32 pid);

    bool m_usePidfd;
    QString m_procRoot;
    Exited m_exited;
    QHash<qint32, Watch> m_watches;
};

} // namespace quorrel
