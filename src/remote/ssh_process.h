// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

class QProcess;

namespace quorrel {

// Starts ssh in a process group of its own (it leads it), so that ending it ends what it started too (a
// ProxyCommand, a ProxyJump's ssh) and nothing else. Returns at once; the process reports through its
// signals.
void startInOwnGroup(QProcess& process, const QString& program, const QStringList& arguments);

// Ends a process started by startInOwnGroup together with its group (SIGTERM, SIGKILL when `hard`). A
// ControlMaster that ssh left behind for the user is in a session of its own and stays.
void endGroup(QProcess& process, bool hard = false);

} // namespace quorrel
