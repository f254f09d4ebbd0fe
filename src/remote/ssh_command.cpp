// SPDX-License-Identifier: MIT
#include "remote/ssh_command.h"

#include "base/visible_text.h"

#include <QList>
#include <sys/un.h>
#include <utility>

namespace quorrel {

// The variable being unset gives an empty path, and then common() passes no -F.
SshSetup SshSetup::fromEnvironment() {
    SshSetup setup;
    setup.configFile = qEnvironmentVariable("QUORREL_SSH_CONFIG");
    return setup;
}

namespace {

// Only ASCII letters and digits and the listed punctuation pass; spaces, quotes, slashes and shell
// characters are refused.
bool allowedInHostName(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'-' || c == u'@' || c == u':' || c == u'[' || c == u']';
}

// A ':' in the path would split the "remote:local" argument of -R, so it is refused. Length is
// counted in UTF-8 bytes and must leave room for the terminating NUL: with Linux's 108-byte
// sun_path, a path of 107 bytes passes and one of 108 fails.
Result<void> checkSocketPath(const QString& path, const QString& which) {
    const QByteArray bytes = path.toUtf8();
    if (!path.startsWith(u'/'))
        return Error{Error::invalidData,
                     QStringLiteral("the %1 socket path is not absolute: %2").arg(which, path)};
    for (const QChar c : path) {
        if (c == u':' || c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return Error{Error::invalidData,
                         QStringLiteral("the %1 socket path holds a character ssh cannot forward: %2")
                             .arg(which, path)};
    }
    if (bytes.size() >= qsizetype(sizeof(sockaddr_un{}.sun_path)))
        return Error{Error::invalidData,
                     QStringLiteral("the %1 socket path is too long for a Unix socket: %2").arg(which, path)};
    return {};
}

// ssh's lines as they may be shown: one line each, nothing hidden, not endless.
QList<QString> messageLines(const QByteArray& standardError) {
    // Each line is trimmed, has its control characters escaped, is skipped when empty, and is cut
    // to 300 characters followed by "...".
    QList<QString> lines;
    VisibleText visible;
    for (const QByteArray& raw : standardError.split('\n')) {
        QString line = visible(QString::fromUtf8(raw).trimmed(), VisibleText::Lines::escape);
        if (line.isEmpty())
            continue;
        if (line.size() > 300)
            line = line.left(300) + QStringLiteral("...");
        lines.append(line);
    }
    return lines;
}

// The first line that holds any of `needles`, or empty.
QString lineWith(const QList<QString>& lines, std::initializer_list<const char*> needles) {
    // Lines are the outer loop, so the earliest matching line wins even when it matches a needle
    // listed later.
    for (const QString& line : lines) {
        for (const char* needle : needles) {
            if (line.contains(QLatin1String(needle)))
                return line;
        }
    }
    return {};
}

} // namespace

// The name is quoted with control characters escaped, so that a name holding a line break cannot
// break the message into lines.
Result<void> checkHostName(const QString& name) {
    if (name.isEmpty())
        return Error{Error::invalidData, QStringLiteral("no host name given")};
    if (name.startsWith(u'-'))
        return Error{Error::invalidData,
                     QStringLiteral("refused host name \"%1\": it would read as an option of ssh")
                         .arg(VisibleText()(name, VisibleText::Lines::escape))};
    if (name.size() > 255)
        return Error{Error::invalidData, QStringLiteral("refused host name: longer than 255 characters")};
    for (const QChar c : name) {
        if (!allowedInHostName(c))
            return Error{
                Error::invalidData,
                QStringLiteral("refused host name \"%1\": only letters, digits and . _ - @ : [ ] are "
                               "allowed")
                    .arg(VisibleText()(name, VisibleText::Lines::escape))};
    }
    return {};
}

SshCommand::SshCommand(SshSetup setup) : m_setup(std::move(setup)) {}

// BatchMode=yes makes ssh fail instead of asking for a password or a host key, so such failures
// come back as exit code 255 with a message.
QStringList SshCommand::common() const {
    QStringList arguments;
    if (!m_setup.configFile.isEmpty())
        arguments << QStringLiteral("-F") << m_setup.configFile;
    arguments << QStringLiteral("-o") << QStringLiteral("BatchMode=yes");
    return arguments;
}

// -T asks for no terminal, and `--` ends ssh's options before the host.
QStringList SshCommand::run(const QString& host, const QString& remoteCommand) const {
    return common() + QStringList{QStringLiteral("-T"), QStringLiteral("--"), host, remoteCommand};
}

// With ExitOnForwardFailure, a refused forward ends ssh with 255, which sshExitStatus reports as
// forwardingRefused. Keepalives every 15 s with at most 3 unanswered mean a dead link ends after
// about 45 s.
Result<QStringList> SshCommand::link(const QString& host, const QString& remoteSocket,
                                     const QString& localSocket) const {
    if (auto checked = checkSocketPath(remoteSocket, QStringLiteral("remote")); !checked)
        return checked.error();
    if (auto checked = checkSocketPath(localSocket, QStringLiteral("local")); !checked)
        return checked.error();
    return common() + QStringList{QStringLiteral("-N"), QStringLiteral("-T"),
                                  QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"),
                                  QStringLiteral("-o"), QStringLiteral("ServerAliveInterval=15"),
                                  QStringLiteral("-o"), QStringLiteral("ServerAliveCountMax=3"),
                                  QStringLiteral("-R"), remoteSocket + u':' + localSocket,
                                  QStringLiteral("--"), host};
}

// Any code other than 255 belongs to the remote command and is returned as no failure. Host key
// lines are checked first. For example, stderr holding "REMOTE HOST IDENTIFICATION HAS CHANGED"
// and "Host key verification failed" but no "has changed and you..." line gives hostKeyChanged
// quoting the verification line.
SshStatus sshExitStatus(const QString& host, int exitCode, const QByteArray& standardError) {
    if (exitCode != 255)
        return {};
    const QList<QString> lines = messageLines(standardError);
    if (const QString failed = lineWith(lines, {"Host key verification failed"}); !failed.isEmpty()) {
        // ssh says why just before: a key it does not know, or one that changed.
        if (const QString changed = lineWith(lines, {"has changed and you have requested strict checking"});
            !changed.isEmpty() || !lineWith(lines, {"REMOTE HOST IDENTIFICATION HAS CHANGED"}).isEmpty())
            return {SshFailure::hostKeyChanged,
                    QStringLiteral("%1: the host key has CHANGED since it was last accepted; check it before "
                                   "connecting again (ssh: %2)")
                        .arg(host, changed.isEmpty() ? failed : changed)};
        // Quotes the line naming the unknown key when there is one, otherwise the verification
        // line.
        const QString unknown = lineWith(lines, {"host key is known for", "authenticity of host"});
        return {
            SshFailure::hostKeyUnknown,
            QStringLiteral("%1: the host key is not known; connect once with ssh in a terminal to accept it "
                           "(ssh: %2)")
                .arg(host, unknown.isEmpty() ? failed : unknown)};
    }
    // A refused forward is checked before the login and network causes.
    if (const QString line = lineWith(lines, {"remote port forwarding failed", "forwarding failed"});
        !line.isEmpty())
        return {SshFailure::forwardingRefused,
                QStringLiteral("%1: the host refused to forward Quorrel's socket (ssh: %2)").arg(host, line)};
    if (const QString line = lineWith(lines, {"Permission denied"}); !line.isEmpty())
        return {
            SshFailure::keyRefused,
            QStringLiteral("%1: the login was refused; check that your key is authorized there and loaded "
                           "(ssh: %2)")
                .arg(host, line)};
    if (const QString line = lineWith(lines, {"Could not resolve hostname"}); !line.isEmpty())
        return {SshFailure::unknownHostName, QStringLiteral("%1: no such host (ssh: %2)").arg(host, line)};
    // These needles are broad, so they are checked only after the more specific causes above.
    if (const QString line =
            lineWith(lines, {"connect to host", "Connection refused", "timed out", "No route to host",
                             "Network is unreachable", "Connection closed by", "closed by remote host",
                             "Connection reset by", "kex_exchange_identification", "Broken pipe"});
        !line.isEmpty())
        return {SshFailure::unreachable, QStringLiteral("%1: unreachable (ssh: %2)").arg(host, line)};
    // Anything else: ssh's last word, which is the one that ended it (not a warning before it).
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        // For example, the lines "Warning: x" followed by "foo" quote "foo". When every line is a
        // warning, the loop finds none and the no-message status follows.
        if (!it->startsWith(QLatin1String("Warning:")))
            return {SshFailure::other, QStringLiteral("%1: ssh failed (ssh: %2)").arg(host, *it)};
    }
    return {SshFailure::other, QStringLiteral("%1: ssh failed with exit code 255 and no message").arg(host)};
}

SshStatus sshStartFailure(const QString& host, const QString& program, const QString& reason) {
    return {SshFailure::failedToStart,
            QStringLiteral("%1: %2 could not be started (%3); is OpenSSH's client installed?")
                .arg(host, program, reason)};
}

} // namespace quorrel
