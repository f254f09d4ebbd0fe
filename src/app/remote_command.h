// SPDX-License-Identifier: MIT
#pragma once

#include "remote/ssh_command.h"

#include <QString>
#include <QStringList>
#include <chrono>

class QTextStream;

namespace quorrel {

// Where `quorrel remote ...` works. Empty folders mean the real ones: <GenericDataLocation>/Quorrel for the
// hosts file and the tokens, RemoteHostLinks::defaultRuntimeFolder() for the running Quorrel's status file.
struct RemoteCommandOptions {
    QString supportFolder;
    QString runtimeFolder;
    // How ssh is started for preparing a host and installing (or removing) its hooks.
    SshSetup ssh = SshSetup::fromEnvironment();
    // The built hook sender copied to the host; empty: the one beside this program.
    QString builtSender;
    // How long one ssh run of the set-up may take.
    std::chrono::milliseconds setupTimeout{std::chrono::seconds(60)};
    QTextStream* out = nullptr; // standard output when null
    QTextStream* err = nullptr; // standard error when null
};

// `quorrel remote add NAME | list | remove NAME`; `args` is what follows "remote". add: the host and its new
// token, then the host prepared and both agents' hooks installed there with that token (RemoteHostSetup);
// when that fails the host and its token go again, so that nothing is half added (a running Quorrel may have
// begun to link meanwhile and ends it); list: each host with the state of its link as the running Quorrel
// last wrote it ("Quorrel is not running" without one); remove: the hooks taken off the host when it can be
// reached (when not, it says so and goes on), then the host and its token (a running Quorrel ends its link
// and closes its socket). Returns the process exit status as `quorrel hooks` does: 0, 1 when it failed (a
// host added twice, removing one that was not added), 2 when the arguments were not understood (a name ssh
// may not be given among them).
int runRemoteCommand(const QStringList& args);
int runRemoteCommand(const QStringList& args, const RemoteCommandOptions& options);

} // namespace quorrel
