// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <sys/types.h>

namespace quorrel {

// Pieces shared by the hook scripts that forward agent payloads to the local bridge.
//
// Two rules shape every script. The bearer token and the payload never appear on a command line, because
// /proc/PID/cmdline is readable by every local user: curl reads its Authorization header from a here-document
// on descriptor 3 and the body from standard input. And a script sends nothing unless the socket listening on
// 127.0.0.1:PORT belongs to the user the script runs as, because while Quorrel is not running anyone on the
// machine could listen on that port and collect the token and the payloads.
class HookScript {
public:
    // What a script needs to reach the bridge: the bearer token and the port; and for the hook sender, where
    // its copy is and the token file it reads.
    struct Target {
        QString token;
        quint16 port = 0;
        // The installing user's uid, which the exec line carries because the sender reads that word (scripts
        // installed earlier have it). It decides nothing: the sender and the shell check the listener
        // against the uid they run as.
        uid_t listenerUid = 0;
        QString senderPath;
        QString tokenFilePath;
        // Whether the sender is installed at senderPath along with the script.
        bool senderInstalled = false;
        // On a remote host: the Unix socket the scripts post to (the end of the desktop's link, in Quorrel's
        // private folder there) instead of 127.0.0.1:port. Empty on this machine.
        QString socketPath;
    };

    // The script's first line. With the sender installed at a path the kernel can take from a "#!" line,
    // "#!SENDER --script": the kernel starts the sender itself, which reads the script's exec line, and no
    // shell starts for a hook at all. Otherwise "#!/bin/sh", and the shell runs the exec line or the curl
    // fallback. A script always works run by sh too: the sender's line is then a comment.
    static QByteArray interpreterLine(const Target& target);

    // Gives the script at `path` the first line "#!/bin/sh" when it names the sender as its interpreter, so
    // that it falls back to curl once the sender is removed; a script that is missing or already runs under
    // sh is left as it is. For the scripts an uninstall leaves behind: agent sessions started earlier keep
    // running them.
    static Result<void> detachFromSender(const QString& path);

    // `text` as one shell word: between single quotes, every "'" replaced by "'\''".
    static QString shellQuote(const QString& text);

    // Checks that the token can travel in an HTTP header (no control characters); the error names the file
    // the script was meant for.
    static Result<void> checkToken(const QString& token, const QString& scriptPath);

    // The first command of every script: when the hook sender is there and executable, the script becomes
    // it, run as `role` with the port (or the socket's path), the installer's uid and the token file (none of
    // them secret), followed by the script's own arguments when `passArguments`. Otherwise the rest of the
    // script (curl) runs.
    static QByteArray senderExecLine(const Target& target, const char* role, bool passArguments);

    // Shell lines that set `quorrel_pid_header` to "X-Quorrel-Agent-Pid: $CLAUDE_PID" when CLAUDE_PID is a
    // positive decimal number of at most 10 digits without sign or leading zero (as the sender checks it),
    // and to nothing otherwise.
    static QByteArray agentPidHeaderLines();

    // The curl option that sends that header when it is set (" ${quorrel_pid_header:+-H ...}").
    static QByteArray agentPidCurlOption();

    // A shell function `quorrel_listener_is_ours` that succeeds when the LISTEN entry for port `port` on
    // 127.0.0.1 (or on all addresses) in /proc/net/tcp has the uid the script runs as (`id -u`), fails when
    // there is none or it has another uid, and succeeds without looking where /proc/net/tcp does not exist.
    // One awk over the table, which stops at the first line that answers.
    // With a socket path, the function succeeds only when the socket is one (not a link) of the user the
    // script runs as, in a folder (not a link) of that user's that nobody else may write: what the sender
    // checks before it posts there.
    static QByteArray listenerCheckFunction(const Target& target);

    // Where curl posts `route`: the bridge's URL on 127.0.0.1:port, or with a socket path curl's option
    // for it and the route's URL on localhost.
    static QByteArray curlDestination(const Target& target, const char* route);

    // The end of a curl command line that carries "-K /dev/fd/3": the here-document holding the Authorization
    // header in curl's config syntax, opened on descriptor 3. `restOfLine` follows the here-document operator
    // on the command's line (e.g. " || true"); the document itself starts on the next line.
    static QByteArray tokenHereDocument(const Target& target, const QByteArray& restOfLine);

    // The options every script passes to curl first: no ~/.curlrc, no proxy (the token goes nowhere but the
    // loopback address), no progress output.
    static QByteArray curlCommonOptions();

    // " --connect-timeout C --max-time M": C from the table of hook timeouts, M the script's own limit.
    static QByteArray curlTimeOptions(std::chrono::seconds maxTime);
};

} // namespace quorrel
