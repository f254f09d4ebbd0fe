// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorrel {

// Checks a host name as the user gives it: what they would type after `ssh` (an alias of ~/.ssh/config,
// host, user@host, [v6 address]). It becomes an argument of ssh, so it must never read as an option or carry
// anything but letters, digits and . _ - @ : [ ]; the error says what is wrong with it.
Result<void> checkHostName(const QString& name);

// How ssh is started: the program, and the configuration file for `ssh -F` when the user (or a test) names
// one instead of ~/.ssh/config.
struct SshSetup {
    QString program = QStringLiteral("ssh");
    QString configFile;

    // ssh, with the configuration file named by QUORREL_SSH_CONFIG when it is set (a user whose hosts are
    // described elsewhere than ~/.ssh/config; the end-to-end test's own host).
    static SshSetup fromEnvironment();
};

// The argument lists of the ssh processes Quorrel starts. Every one runs in batch mode (no password or
// host-key prompt: a host that needs one fails with ssh's own message), the options come first and the host
// name last but for the remote command, after "--", so that nothing it holds is read as an option. The host
// name must have passed checkHostName.
class SshCommand {
public:
    explicit SshCommand(SshSetup setup = {});

    const QString& program() const { return m_setup.program; }

    // `ssh ... -T -- NAME <remoteCommand>`. ssh hands `remoteCommand` to the remote user's shell as a
    // command line: it must be a fixed text of ours or have every outside word quoted
    // (HookScript::shellQuote).
    QStringList run(const QString& host, const QString& remoteCommand) const;

    // The link: `ssh ... -N -T -o ExitOnForwardFailure=yes -o ServerAliveInterval=15 -o ServerAliveCountMax=3
    // -R <remote socket>:<local socket> -- NAME`, so that connections to the socket on the host reach the
    // local one. Both are absolute paths without ':' or whitespace (ssh splits the forward at ':'), short
    // enough for a Unix socket.
    Result<QStringList> link(const QString& host, const QString& remoteSocket,
                             const QString& localSocket) const;

private:
    QStringList common() const;

    SshSetup m_setup;
};

// What went wrong when ssh itself failed, sorted for the user.
enum class SshFailure {
    none,              // ssh did not fail (the exit code is the remote command's)
    unreachable,       // no connection: refused, timed out, no route, closed before the login
    unknownHostName,   // the name does not resolve
    hostKeyUnknown,    // the host's key is not in known_hosts, and batch mode may not ask
    hostKeyChanged,    // the host's key differs from the one in known_hosts
    keyRefused,        // the login was refused (Permission denied)
    forwardingRefused, // the socket forwarding was refused (forbidden by sshd, folder missing, path in use)
    failedToStart,     // ssh itself could not be run
    timedOut,          // no end within the time allowed (ssh was ended)
    other,
};

struct SshStatus {
    SshFailure failure = SshFailure::none;
    // One line for the menu, `remote list` and the headless output, naming the host and quoting ssh's own
    // message; empty when ssh did not fail.
    QString line;
};

// The status of an ssh that ended with `exitCode` (255 is ssh's own failure; any other code is the remote
// command's) after writing `standardError`.
SshStatus sshExitStatus(const QString& host, int exitCode, const QByteArray& standardError);

// The status of an ssh that could not be started (`reason`: QProcess's error text).
SshStatus sshStartFailure(const QString& host, const QString& program, const QString& reason);

} // namespace quorrel
