// SPDX-License-Identifier: MIT
#pragma once

#include "base/bridge_port.h"

#include <QString>
#include <QStringList>

class QTextStream;

namespace quorrel {

// Where `quorrel hooks ...` works and where it writes. Empty folders mean the real ones: the user's home
// folder, <GenericDataLocation>/Quorrel for the scripts and the bridge token.
struct HooksCommandOptions {
    QString homeFolder;
    QString supportFolder;
    quint16 port = defaultBridgePort;
    QString builtSender;        // the hook sender to copy; HookSenderCopy::besideProgram() when empty
    QTextStream* out = nullptr; // standard output when null
    QTextStream* err = nullptr; // standard error when null
};

// `quorrel hooks status | install [claude|codex] | uninstall [claude|codex]`; `args` is what follows "hooks".
// The agents and their names come from agentIntegrations(); no agent named means every agent. Works without a
// display and without Quorrel running: install loads or creates the bridge token the way the app does. One
// line per agent on standard output; errors on standard error. Returns the process exit status: 0, 1 when
// anything failed, or 2 when the arguments were not understood.
int runHooksCommand(const QStringList& args);
int runHooksCommand(const QStringList& args, const HooksCommandOptions& options);

} // namespace quorrel
