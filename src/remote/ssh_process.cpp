// SPDX-License-Identifier: MIT
#include "remote/ssh_process.h"

#include <QProcess>
#include <QStringList>
#include <signal.h>
#include <unistd.h>

namespace quorrel {

void startInOwnGroup(QProcess& process, const QString& program, const QStringList& arguments) {
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(program, arguments);
}

void endGroup(QProcess& process, bool hard) {
    const qint64 pid = process.processId();
    if (pid <= 0)
        return;
    // The group's id is the leader's pid; while the leader has not been reaped, that id cannot be reused.
    ::kill(-pid_t(pid), hard ? SIGKILL : SIGTERM);
}

} // namespace quorrel
