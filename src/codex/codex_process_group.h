// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace quorrel {

// One child program run in a process group of its own, so that terminating and killing reach everything it
// spawns: the npm `codex` launcher is a wrapper around the native server, and the server ignores a first
// SIGTERM while an approval is pending, so signalling only the launcher would leave the server running with
// its port open.
//
// Holds at most one child at a time. terminate() lets go of the current child at once (a new start() may
// follow right away) and finishes the old group in the background; signals speak only of the current child.
class CodexProcessGroup : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void()>;

    // After SIGTERM the group is given terminateChecks x terminateCheckInterval before SIGKILL.
    CodexProcessGroup(int terminateChecks, std::chrono::milliseconds terminateCheckInterval,
                      QObject* parent = nullptr);
    ~CodexProcessGroup() override; // kills what is left of the current group (terminate() is the orderly way)

    // Launches the child with its output discarded; started(), failedToStart() or finished() follow.
    void start(const QString& program, const QStringList& arguments);

    // A child is recorded: started, starting, or ended by itself and not yet forgotten or terminated.
    bool hasChild() const { return m_process != nullptr; }

    // Lets go of a child that ended by itself, without signalling anything.
    void forget();

    // Sends SIGTERM to the whole group, SIGKILL once the grace period is over, and runs `done` once nothing
    // of the group is left; at once when nothing runs. The child is no longer the current one afterwards.
    void terminate(Done done);

Q_SIGNALS:
    void started();
    // The child could not be launched at all; it is already forgotten.
    void failedToStart(const QString& reason);
    void finished(int exitCode, QProcess::ExitStatus status);

private:
    int m_terminateChecks;
    std::chrono::milliseconds m_terminateCheckInterval;
    QProcess* m_process = nullptr;
    qint64 m_group = 0; // the child's pid once started: it leads its own group
};

} // namespace quorrel
