// SPDX-License-Identifier: MIT
#include "support/loopback_sshd.h"

#include "support/free_port.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorrel::testing {

namespace {

QString sshdProgram() {
    // sshd re-executes itself and must be started by its absolute path; it is rarely on a user's PATH.
    return QStandardPaths::findExecutable(
        QStringLiteral("sshd"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"), QStringLiteral("/sbin")});
}

// Succeeds only when every UTF-8 byte was written and the mode could be set; the file is closed
// first, so the data is flushed before the permissions change.
bool writeText(const QString& path, const QString& text, QFileDevice::Permissions permissions) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(text.toUtf8()) == text.toUtf8().size();
    file.close();
    return written && file.setPermissions(permissions);
}

// A file that cannot be opened reads as empty, so callers treat a vanished /proc entry or a
// missing key like an empty file.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a short helper program of the test (ssh-keygen, useradd) to its end.
bool runTool(const QString& program, const QStringList& arguments, QString* error) {
    // A start error, the 30 s timeout, a crash and a nonzero exit all count as failure; the tool's
    // standard error is read only then, for the message.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("%1 %2 failed: %3")
                         .arg(program, arguments.join(QLatin1Char(' ')),
                              QString::fromUtf8(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

// makeAccount builds names from this prefix, and the pattern in removeStaleAccounts spells it out
// again, so the two must change together.
const QString accountPrefix = QStringLiteral("quorrel-t");

// Processes of a throw-away account are the test's own (started through its sshd): they are ended by their
// ids before the account goes.
void endProcessesOf(uid_t uid) {
    // Only numeric entries are processes; the owner of /proc/<pid> is compared with the account's
    // uid, and SIGKILL leaves them no way to linger.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        struct stat info {};
        if (isPid && ::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &info) == 0 &&
            info.st_uid == uid)
            ::kill(pid, SIGKILL);
    }
}

// The per-connection processes of the server: its children. They outlive the listener, and for a server run
// by a user (no throw-away account whose processes all end) they are what holds the sessions.
void endChildrenOf(qint64 parent) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses, the last ')' ends it.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // After the last ')' and its space come the state and then the parent id: "123 (sshd: x) S
        // 456 ..." splits into S, 456, and so on, so fields.at(1) is 456.
        if (fields.size() > 1 && fields.at(1).toLongLong() == parent)
            ::kill(pid, SIGTERM);
    }
}

// Processes go before userdel runs; success is userdel exiting 0 or the name no longer resolving,
// for instance because another test removed it. After 10 tries about 100 ms apart it gives up
// without reporting.
void deleteAccount(const QString& name) {
    if (const passwd* entry = ::getpwnam(name.toLocal8Bit().constData()))
        endProcessesOf(entry->pw_uid);
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (runTool(QStringLiteral("userdel"), {name}, nullptr) ||
            !::getpwnam(name.toLocal8Bit().constData()))
            return;
        QThread::msleep(100); // /etc/passwd locked by another test's useradd
    }
}

// Accounts of tests that died before they could remove theirs: named after a process that no longer runs.
void removeStaleAccounts() {
    // Group 1 is the pid of the test that made the account, so quorrel-t4242-1 with no /proc/4242
    // is stale and is deleted.
    static const QRegularExpression pattern(QStringLiteral("^quorrel-t(\\d+)-\\d+$"));
    const QByteArray passwd = readAll(QStringLiteral("/etc/passwd"));
    for (const QByteArray& line : passwd.split('\n')) {
        // The name is the text before the first ':'; an empty line gives an empty name, which the
        // pattern never matches.
        const QString name = QString::fromUtf8(line.left(line.indexOf(':')));
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch() && !QFileInfo::exists(QStringLiteral("/proc/") + match.captured(1)))
            deleteAccount(name);
    }
}

} // namespace

// Mode 0755 lets another account pass through the folder, while start keeps its subfolders at
// 0700.
LoopbackSshd::LoopbackSshd() {
    // The throw-away account must reach its home inside the folder.
    QFile::setPermissions(m_folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                               QFile::ExeOther);
}

// The destructor also ends sshd, its session processes and any throw-away account when a test
// leaves early.
LoopbackSshd::~LoopbackSshd() {
    stop();
}

// Every ssh call uses the generated client config, so the host alias resolves to the loopback
// port, key and known_hosts file written by writeFiles.
QStringList LoopbackSshd::sshArguments(const QStringList& arguments) const {
    return QStringList{QStringLiteral("-F"), clientConfig()} + arguments;
}

QString LoopbackSshd::serverLog() const {
    return QString::fromUtf8(m_log);
}

// The order matters: keys before the files that name them, and the account before writeFiles,
// because AllowUsers and User take m_user. The result is missing without OpenSSH, started once
// sshd logs that it listens, and failed with a reason otherwise.
LoopbackSshd::Start LoopbackSshd::start(const QStringList& extraServerConfig) {
    const QString sshd = sshdProgram();
    const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
    const QString keygen = QStandardPaths::findExecutable(QStringLiteral("ssh-keygen"));
    if (sshd.isEmpty() || ssh.isEmpty() || keygen.isEmpty())
        return {Outcome::missing,
                QStringLiteral("OpenSSH is not installed (sshd, ssh and ssh-keygen are needed; scripts/setup "
                               "installs openssh-server)")};
    if (!m_folder.isValid())
        return {Outcome::failed, QStringLiteral("no temporary folder")};

    QDir folder(m_folder.path());
    // home is later handed to the throw-away account when running as root; the others stay
    // owner-only.
    for (const QString& sub : {QStringLiteral("server"), QStringLiteral("client"), QStringLiteral("home")}) {
        folder.mkpath(sub);
        QFile::setPermissions(folder.filePath(sub), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString error;
    // -N with an empty string makes keys without a passphrase; the client runs in BatchMode and
    // could not prompt for one.
    if (!runTool(keygen,
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                  QString(), QStringLiteral("-f"), folder.filePath(QStringLiteral("server/host_key"))},
                 &error) ||
        !runTool(keygen,
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                  QString(), QStringLiteral("-f"), folder.filePath(QStringLiteral("client/id_ed25519"))},
                 &error))
        return {Outcome::failed, error};
    // Unlike the 0600 files, authorized_keys is readable by all, since the account that logs in
    // need not be the one that owns it.
    if (!writeText(folder.filePath(QStringLiteral("authorized_keys")),
                   QString::fromUtf8(readAll(folder.filePath(QStringLiteral("client/id_ed25519.pub")))),
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
        return {Outcome::failed, QStringLiteral("cannot write the authorized key")};

    // As root, a throw-away account is the login, since the server config forbids root login;
    // otherwise the test's own user logs in.
    if (::geteuid() == 0) {
        error = makeAccount();
        if (!error.isEmpty())
            return {Outcome::failed, error};
        // sshd run by root wants its privilege separation folder, which only a booted system creates.
        ::mkdir("/run/sshd", 0755);
    } else {
        const passwd* self = ::getpwuid(::geteuid());
        if (!self)
            return {Outcome::failed, QStringLiteral("the test's own account has no name")};
        m_user = QString::fromLocal8Bit(self->pw_name);
    }

    // A port handed out a moment ago may be taken again before sshd binds it: then another one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt picks a new port and rewrites every file, because sshd_config, the client
        // config and known_hosts all contain it.
        m_port = freePort();
        error = writeFiles(extraServerConfig);
        if (!error.isEmpty())
            return {Outcome::failed, error};
        m_log.clear();
        m_server = std::make_unique<QProcess>();
        m_server->setProcessChannelMode(QProcess::SeparateChannels);
        // -D keeps sshd in the foreground as this child process, and -e sends its log to standard
        // error, which is collected into m_log.
        m_server->start(sshd, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                               folder.filePath(QStringLiteral("server/sshd_config"))});
        const QDeadlineTimer deadline(10000);
        // Polls in steps of 100 ms for up to 10 s, until the listening line appears or sshd exits
        // early.
        while (!deadline.hasExpired() && m_server->state() != QProcess::NotRunning &&
               !m_log.contains("Server listening on")) {
            m_server->waitForReadyRead(100);
            m_log += m_server->readAllStandardError();
        }
        if (m_log.contains("Server listening on"))
            return {Outcome::started, {}};
        m_server->kill();
        m_server->waitForFinished(5000);
        m_log += m_server->readAllStandardError();
        // Only a port clash earns another try; any other failure leaves the loop at once, and
        // after three clashes the last log is reported.
        if (!m_log.contains("Address already in use"))
            break;
    }
    m_server.reset();
    return {Outcome::failed, QStringLiteral("sshd did not start: ") + serverLog()};
}

QString LoopbackSshd::writeFiles(const QStringList& extraServerConfig) {
    const QDir folder(m_folder.path());
    // Only key login for m_user is allowed, with PAM off, and the pid file stays in the temporary
    // folder.
    QStringList server{
        QStringLiteral("ListenAddress 127.0.0.1"),
        QStringLiteral("Port %1").arg(m_port),
        QStringLiteral("HostKey ") + folder.filePath(QStringLiteral("server/host_key")),
        QStringLiteral("PidFile ") + folder.filePath(QStringLiteral("server/sshd.pid")),
        QStringLiteral("AuthorizedKeysFile ") + folder.filePath(QStringLiteral("authorized_keys")),
        QStringLiteral("AuthenticationMethods publickey"),
        QStringLiteral("PasswordAuthentication no"),
        QStringLiteral("KbdInteractiveAuthentication no"),
        QStringLiteral("UsePAM no"),
        QStringLiteral("PermitRootLogin no"),
        QStringLiteral("AllowUsers ") + m_user,
        // The folders lie under /tmp, which anyone may write to: strict modes would refuse the key.
        QStringLiteral("StrictModes no"),
        QStringLiteral("PrintMotd no"),
    };
    // For the test's own user, sessions get HOME set to the temporary home; a throw-away account
    // already has it as its home directory.
    if (!m_ownAccount)
        server << QStringLiteral("SetEnv HOME=") + remoteHome();
    // The caller's extra lines come after the fixed settings.
    server += extraServerConfig;
    const QString hostKey =
        QString::fromUtf8(readAll(folder.filePath(QStringLiteral("server/host_key.pub")))).trimmed();
    const QString client =
        QStringList{
            QStringLiteral("Host ") + hostAlias(),
            QStringLiteral("  HostName 127.0.0.1"),
            QStringLiteral("  Port %1").arg(m_port),
            QStringLiteral("  User ") + m_user,
            QStringLiteral("  IdentityFile ") + folder.filePath(QStringLiteral("client/id_ed25519")),
            QStringLiteral("  IdentitiesOnly yes"),
            QStringLiteral("  IdentityAgent none"),
            QStringLiteral("  UserKnownHostsFile ") + folder.filePath(QStringLiteral("client/known_hosts")),
            QStringLiteral("  GlobalKnownHostsFile /dev/null"),
            QStringLiteral("  StrictHostKeyChecking yes"),
            QStringLiteral("  UpdateHostKeys no"),
            QStringLiteral("  BatchMode yes"),
            QStringLiteral("  ControlMaster no"),
            QStringLiteral("  ControlPath none"),
        }
            .join(QLatin1Char('\n')) +
        QLatin1Char('\n');
    // Every generated file is readable and writable by its owner only.
    const auto privateFile = QFile::ReadOwner | QFile::WriteOwner;
    if (!writeText(folder.filePath(QStringLiteral("server/sshd_config")),
                   server.join(QLatin1Char('\n')) + QLatin1Char('\n'), privateFile) ||
        !writeText(folder.filePath(QStringLiteral("client/known_hosts")),
                   QStringLiteral("[127.0.0.1]:%1 %2\n").arg(m_port).arg(hostKey), privateFile) ||
        !writeText(clientConfig(), client, privateFile))
        return QStringLiteral("cannot write the ssh configuration");
    return {};
}

// Stale accounts are swept first. The static counter keeps names distinct within one process, so
// pid 4242's second account is quorrel-t4242-2.
QString LoopbackSshd::makeAccount() {
    removeStaleAccounts();
    static int count = 0;
    const QString name =
        accountPrefix + QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(++count);
    // A leftover with the same name is removed so that useradd does not fail on a duplicate.
    deleteAccount(name);
    QString error;
    bool made = false;
    // -M creates no home; the temporary home made by start is handed over below. Failures are
    // retried ten times, 100 ms apart.
    for (int attempt = 0; attempt < 10 && !made; ++attempt) {
        // No password ('*'): the account is not locked, so sshd lets it in with its key.
        made = runTool(QStringLiteral("useradd"),
                       {QStringLiteral("-M"), QStringLiteral("-d"), remoteHome(), QStringLiteral("-s"),
                        QStringLiteral("/bin/sh"), QStringLiteral("-p"), QStringLiteral("*"), name},
                       &error);
        if (!made)
            QThread::msleep(100); // /etc/passwd locked by another test's useradd
    }
    if (!made)
        return error;
    // Both fields are set before the chown, so an account whose home could not be handed over is
    // still removed by stop.
    m_user = name;
    m_ownAccount = true;
    const passwd* entry = ::getpwnam(name.toLocal8Bit().constData());
    if (!entry || ::chown(QFile::encodeName(remoteHome()).constData(), entry->pw_uid, entry->pw_gid) != 0)
        return QStringLiteral("cannot give %1 its home").arg(name);
    return {};
}

// Only an account this object made is deleted; the flag is cleared either way, so a second call
// does nothing.
void LoopbackSshd::removeAccount() {
    if (m_ownAccount)
        deleteAccount(m_user);
    m_ownAccount = false;
}

// Session processes outlive the listener, so they are signalled first; sshd gets 5 s after SIGTERM
// before it is killed. Both the server and the account flag are cleared, so calling this again
// does nothing.
void LoopbackSshd::stop() {
    if (m_server) {
        endChildrenOf(m_server->processId());
        m_server->terminate();
        if (!m_server->waitForFinished(5000)) {
            m_server->kill();
            m_server->waitForFinished(5000);
        }
        m_server.reset();
    }
    removeAccount();
}

// Writes the input, then closes stdin so the remote command sees end of file. "cd &&" moves into
// the home that sshd gives the session.
LoopbackSshd::Run LoopbackSshd::run(const QString& command, const QByteArray& input) const {
    QProcess ssh;
    // Started in the remote home: run by a user, sshd starts sessions in the real home (only HOME is moved).
    ssh.start(QStringLiteral("ssh"), sshArguments({hostAlias(), QStringLiteral("cd && ") + command}));
    ssh.write(input);
    ssh.closeWriteChannel();
    Run result;
    // On the timeout only error is filled in; the exit code and output are not read.
    if (!ssh.waitForFinished(30000)) {
        ssh.kill();
        ssh.waitForFinished(5000);
        result.error = "ssh did not finish within 30 s";
        return result;
    }
    // A crash is reported as -1, so it cannot be taken for an exit code the command returned.
    result.exitCode = ssh.exitStatus() == QProcess::NormalExit ? ssh.exitCode() : -1;
    result.output = ssh.readAllStandardOutput();
    result.error = ssh.readAllStandardError();
    return result;
}

} // namespace quorrel::testing
