// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

class QTextStream;

namespace quorrel {

// Where `quorrel remote ...` works. Empty folders mean the real ones: <GenericDataLocation>/Quorrel for the
// hosts file and the tokens, RemoteHostLinks::defaultRuntimeFolder() for the running Quorrel's status file.
struct RemoteCommandOptions {
    QString supportFolder;
    QString runtimeFolder;
    QTextStream* out = nullptr; // standard output when null
    QTextStream* err = nullptr; // standard error when null
};

// `quorrel remote add NAME | list | remove NAME`; `args` is what follows "remote". add: the host and its new
// token (a running Quorrel links to it at once); list: each host with the state of its link as the running
// Quorrel last wrote it ("Quorrel is not running" without one); remove: the host and its token (a running
// Quorrel ends its link and closes its socket). Returns the process exit status as `quorrel hooks` does: 0, 1
// when it failed (a host added twice, removing one that was not added), 2 when the arguments were not
// understood (a name ssh may not be given among them).
int runRemoteCommand(const QStringList& args);
int runRemoteCommand(const QStringList& args, const RemoteCommandOptions& options);

} // namespace quorrel
