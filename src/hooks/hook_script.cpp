// SPDX-License-Identifier: MIT
#include "hooks/hook_script.h"

#include "base/bridge_wire.h"
#include "base/hook_timeouts.h"
#include "hooks/hook_files.h"

#include <algorithm>
#include <cerrno>

namespace quorrel {

QString HookScript::shellQuote(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

Result<void> HookScript::checkToken(const QString& token, const QString& scriptPath) {
    if (token.isEmpty())
        return Error{Error::invalidData,
                     QStringLiteral("cannot write %1: the bridge token is empty").arg(scriptPath)};
    for (const QChar c : token) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return Error{Error::invalidData,
                         QStringLiteral("cannot write %1: the bridge token holds a control character")
                             .arg(scriptPath)};
    }
    return {};
}

QByteArray HookScript::interpreterLine(const Target& target) {
    const QByteArray sender = target.senderPath.toUtf8();
    const QByteArray line = QByteArrayLiteral("#!") + sender + QByteArrayLiteral(" --script");
    // The kernel ends the interpreter's name at the first blank and reads at most 127 bytes of the line on
    // older kernels (255 on newer ones).
    const bool fitsTheKernel = target.senderInstalled && sender.startsWith('/') && line.size() <= 127 &&
                               std::none_of(sender.begin(), sender.end(),
                                            [](char c) { return uchar(c) <= 0x20 || uchar(c) == 0x7f; });
    return fitsTheKernel ? line + '\n' : QByteArrayLiteral("#!/bin/sh\n");
}

Result<void> HookScript::detachFromSender(const QString& path) {
    const Result<QByteArray> script = HookFiles::read(path);
    if (!script)
        return script.error().code == ENOENT ? Result<void>() : Result<void>(script.error());
    const QByteArray& bytes = script.value();
    const qsizetype lineEnd = bytes.indexOf('\n');
    if (!bytes.startsWith("#!") || lineEnd < 0 || !bytes.left(lineEnd).endsWith(" --script"))
        return {};
    return HookFiles::replaceWithMode(path, QByteArrayLiteral("#!/bin/sh") + bytes.mid(lineEnd), 0700);
}

QByteArray HookScript::senderExecLine(const Target& target, const char* role, bool passArguments) {
    const QByteArray sender = shellQuote(target.senderPath).toUtf8();
    const QByteArray destination = target.socketPath.isEmpty() ? QByteArray::number(target.port)
                                                               : shellQuote(target.socketPath).toUtf8();
    return QByteArrayLiteral("[ -x ") + sender + QByteArrayLiteral(" ] && exec ") + sender + ' ' +
           QByteArray(role) + ' ' + destination + ' ' +
           QByteArray::number(static_cast<qulonglong>(target.listenerUid)) + ' ' +
           shellQuote(target.tokenFilePath).toUtf8() +
           (passArguments ? QByteArrayLiteral(" \"$@\"\n") : QByteArrayLiteral("\n"));
}

QByteArray HookScript::agentPidHeaderLines() {
    return QByteArrayLiteral("quorrel_pid_header=\n"
                             "case ${CLAUDE_PID-} in\n"
                             "'' | 0* | *[!0-9]* | ???????????*) ;;\n"
                             "*) quorrel_pid_header=\"") +
           QByteArray(bridge_wire::agentPidHeader) +
           QByteArrayLiteral(": $CLAUDE_PID\" ;;\n"
                             "esac\n");
}

QByteArray HookScript::agentPidCurlOption() {
    return QByteArrayLiteral(" ${quorrel_pid_header:+-H \"$quorrel_pid_header\"}");
}

QByteArray HookScript::listenerCheckFunction(const Target& target) {
    if (!target.socketPath.isEmpty()) {
        // `ls -ld` shows the folder's mode as "drwx------" (a trailing "+" for an access list): the group's
        // and the others' "w" must be "-".
        const QString folder = target.socketPath.left(target.socketPath.lastIndexOf(QLatin1Char('/')));
        return QByteArrayLiteral("quorrel_listener_is_ours() {\n"
                                 "\tquorrel_socket=") +
               shellQuote(target.socketPath).toUtf8() + QByteArrayLiteral("\n\tquorrel_folder=") +
               shellQuote(folder.isEmpty() ? QStringLiteral("/") : folder).toUtf8() +
               QByteArrayLiteral("\n"
                                 "\t[ -S \"$quorrel_socket\" ] && [ ! -L \"$quorrel_socket\" ] && [ -O "
                                 "\"$quorrel_socket\" ] &&\n"
                                 "\t\t[ -d \"$quorrel_folder\" ] && [ ! -L \"$quorrel_folder\" ] && [ -O "
                                 "\"$quorrel_folder\" ] ||\n"
                                 "\t\treturn 1\n"
                                 "\tcase $(ls -ld \"$quorrel_folder\" 2>/dev/null) in\n"
                                 "\td\?\?\?\?-\?\?-*) return 0 ;;\n"
                                 "\tesac\n"
                                 "\treturn 1\n"
                                 "}\n");
    }
    // /proc/net/tcp prints addresses as the raw 32-bit value in host byte order (0100007F on little-endian
    // machines, 7F000001 on big-endian ones) and the port in hexadecimal. The first listener on 127.0.0.1 or
    // 0.0.0.0 with our port decides: the kernel refuses an overlapping bind while a socket listens, and lets
    // two sockets share the port only when they belong to the same user. The kernel lists every listener
    // before the other sockets, so one awk reads the table in large reads and stops at the first line that
    // answers: our listener, or the first socket that is not a listener. (A shell loop of `read` would take
    // one system call per byte, seconds on a machine with thousands of sockets.)
    const QByteArray port = QByteArray::number(target.port, 16).toUpper().rightJustified(4, '0');
    // The owner must be the user the script runs as, whoever installed it.
    return QByteArrayLiteral("quorrel_listener_is_ours() {\n"
                             "\t[ -e /proc/net/tcp ] || return 0\n"
                             "\tquorrel_owner=$(awk 'NR == 1 { next } $4 != \"0A\" { exit }\n"
                             "\t\t$2 == \"0100007F:") +
           port + QByteArrayLiteral("\" || $2 == \"7F000001:") + port +
           QByteArrayLiteral("\" || $2 == \"00000000:") + port +
           QByteArrayLiteral("\" { print $8; exit }' /proc/net/tcp 2>/dev/null)\n"
                             "\t[ -n \"$quorrel_owner\" ] && [ \"$quorrel_owner\" = \"$(id -u)\" ]\n"
                             "}\n");
}

QByteArray HookScript::tokenHereDocument(const Target& target, const QByteArray& restOfLine) {
    // curl's config syntax: a double-quoted value with backslash escapes.
    QByteArray value = QByteArrayLiteral("Authorization: Bearer ") + target.token.toUtf8();
    value.replace('\\', QByteArrayLiteral("\\\\"));
    value.replace('"', QByteArrayLiteral("\\\""));
    return QByteArrayLiteral("3<<'QUORREL_CURL_CONFIG'") + restOfLine + QByteArrayLiteral("\nheader = \"") +
           value + QByteArrayLiteral("\"\nQUORREL_CURL_CONFIG\n");
}

QByteArray HookScript::curlDestination(const Target& target, const char* route) {
    if (!target.socketPath.isEmpty())
        return QByteArrayLiteral("--unix-socket ") + shellQuote(target.socketPath).toUtf8() +
               QByteArrayLiteral(" http://localhost") + QByteArray(route);
    return QByteArrayLiteral("http://127.0.0.1:") + QByteArray::number(target.port) + QByteArray(route);
}

QByteArray HookScript::curlCommonOptions() {
    return QByteArrayLiteral("curl -q --noproxy '*'");
}

QByteArray HookScript::curlTimeOptions(std::chrono::seconds maxTime) {
    return QByteArray(QByteArrayLiteral(" --connect-timeout ") +
                      QByteArray::number(qint64(hook_timeouts::curlConnectTimeout.count())) +
                      QByteArrayLiteral(" --max-time ") + QByteArray::number(qint64(maxTime.count())));
}

} // namespace quorrel
