// SPDX-License-Identifier: MIT
// `quorrel remote add/list/remove` in-process on temporary folders, and the names it derives from host names.
#include "app/remote_command.h"
#include "app/remote_host_links.h"
#include "app/remote_host_status.h"
#include "app/remote_host_tokens.h"
#include "bridge/installation_token_store.h"
#include "remote/remote_hosts_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <sys/stat.h>

using namespace quorrel;
using namespace Qt::StringLiterals;

namespace {

// Returns the permission bits of path from stat, masked with 07777 so the setuid, setgid and
// sticky bits stay in but the file type does not. It returns mode_t(-1) when stat fails, so a
// missing file never compares equal to 0600 or 0700.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

} // namespace

class TestRemoteCommand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init before every test function. Replacing m_dir deletes the previous temporary
    // folder, so each test starts with an empty support folder, an empty runtime folder and a
    // fresh fake ssh.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_support = m_dir->filePath(u"support"_s);
        m_runtime = m_dir->filePath(u"run"_s);
        QDir().mkpath(m_runtime);
        // An ssh that reaches every host on this machine, each with a home of its own under hosts/, and
        // none whose name starts with "unreachable": the set-up's scripts run as they would over there.
        m_ssh = m_dir->filePath(u"ssh"_s);
        // The fake ssh drops every argument up to "--" and takes the next one as the host. The
        // command under test must therefore put "--" before the host. The remaining words run as
        // one shell command with HOME set to hosts/<host>.
        QFile ssh(m_ssh);
        QVERIFY(ssh.open(QIODevice::WriteOnly));
        ssh.write("#!/bin/sh\n"
                  "while [ $# -gt 0 ] && [ \"$1\" != -- ]; do shift; done\n"
                  "shift; host=$1; shift\n"
                  "case $host in unreachable*) echo \"ssh: Could not resolve hostname $host: Name or service "
                  "not known\" >&2; exit 255;; esac\n"
                  "unset XDG_DATA_HOME XDG_CONFIG_HOME CODEX_HOME\n"
                  "export HOME=\"" +
                  QFile::encodeName(m_dir->filePath(u"hosts/"_s)) +
                  "$host\"\n"
                  "mkdir -p \"$HOME\" && cd \"$HOME\" && exec /bin/sh -c \"$*\"\n");
        ssh.close();
        // The script needs owner execute permission because options.ssh.program runs it directly.
        QVERIFY(ssh.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // The HOME the fake ssh gives a host, where the remote hooks and the remote copy of the token
    // end up.
    QString remoteHome(const QString& host) const { return m_dir->filePath(u"hosts/"_s + host); }

    // add makes the host's token (private, never printed) and writes the host; list names it; remove takes
    // both away.
    void addListRemove() {
        const Run added = run({u"add"_s, u"devbox"_s});
        QCOMPARE(added.status, 0);
        QVERIFY2(added.out.startsWith(u"devbox: added to "_s), qPrintable(added.out));
        QVERIFY(added.out.contains(u"Quorrel links to it once it runs."_s));
        QCOMPARE(added.err, QString());
        QCOMPARE(RemoteHostsFile(RemoteHostsFile::pathIn(m_support)).list().value(),
                 QStringList{u"devbox"_s});
        // pathFor derives the token's file name from the host name. load succeeding shows that add
        // wrote a readable token there.
        const QString tokenFile = RemoteHostTokens(m_support).pathFor(u"devbox"_s);
        const Result<QString> token = InstallationTokenStore(tokenFile).load();
        QVERIFY(token);
        // The token file must be readable only by its owner, and its folder only enterable by its
        // owner.
        QCOMPARE(modeOf(tokenFile), mode_t(0600));
        QCOMPARE(modeOf(QFileInfo(tokenFile).absolutePath()), mode_t(0700));
        QVERIFY(!added.out.contains(token.value()));
        // The host was prepared and both agents' hooks installed there, posting with the host's token.
        const QByteArray settings = readAll(remoteHome(u"devbox"_s) + u"/.claude/settings.json"_s);
        QVERIFY2(settings.contains("quorrel-claude-permission.sh"), settings.constData());
        QVERIFY(
            readAll(remoteHome(u"devbox"_s) + u"/.codex/config.toml"_s).contains("quorrel-codex-event.sh"));
        // trimmed() ignores a trailing newline. The host's copy must hold the same token as the
        // local file.
        QCOMPARE(readAll(remoteHome(u"devbox"_s) + u"/.local/share/Quorrel/bridge.token"_s).trimmed(),
                 token.value().toUtf8());
        // A second host gets a token of its own.
        QCOMPARE(run({u"add"_s, u"ada@build.example.org"_s}).status, 0);
        // Tokens are made per host and are never shared between hosts.
        QVERIFY(RemoteHostTokens(m_support).load(u"ada@build.example.org"_s).value() != token.value());

        const Run listed = run({u"list"_s});
        QCOMPARE(listed.status, 0);
        // Hosts are listed in the order they were added. With no status file in the runtime
        // folder, the closing line says no host is linked.
        QCOMPARE(listed.out,
                 u"devbox\nada@build.example.org\nQuorrel is not running: no host is linked.\n"_s);

        const Run removed = run({u"remove"_s, u"devbox"_s});
        QCOMPARE(removed.status, 0);
        // The leading "\n" requires at least one line of output before this one.
        QVERIFY2(removed.out.contains(u"\ndevbox: removed from "_s), qPrintable(removed.out));
        QVERIFY2(removed.out.contains(u"Claude Code: hooks removed from devbox:"_s), qPrintable(removed.out));
        // remove deletes the local token file along with the entry in the hosts file.
        QVERIFY(!QFileInfo::exists(tokenFile));
        QCOMPARE(RemoteHostsFile(RemoteHostsFile::pathIn(m_support)).list().value(),
                 QStringList{u"ada@build.example.org"_s});
        // Its hooks are gone from the host with its copy of the token.
        QVERIFY(!readAll(remoteHome(u"devbox"_s) + u"/.claude/settings.json"_s).contains("quorrel-claude"));
        QVERIFY(!QFileInfo::exists(remoteHome(u"devbox"_s) + u"/.local/share/Quorrel/bridge.token"_s));
        // Added again, it gets a new token.
        QCOMPARE(run({u"add"_s, u"devbox"_s}).status, 0);
        // Compared with the token loaded before the removal, so re-adding does not reuse the old
        // token.
        QVERIFY(RemoteHostTokens(m_support).load(u"devbox"_s).value() != token.value());
    }

    // Usage and name errors exit with 2. Failures on a well-formed name exit with 1. The hosts in
    // "before" are added successfully before args run.
    void refusals_data() {
        QTest::addColumn<QStringList>("before"); // hosts added first
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("no action") << QStringList() << QStringList() << 2 << u"usage: quorrel remote"_s;
        QTest::newRow("unknown action")
            << QStringList() << QStringList{u"link"_s, u"a"_s} << 2 << u"usage: quorrel remote"_s;
        QTest::newRow("add without a name")
            << QStringList() << QStringList{u"add"_s} << 2 << u"usage: quorrel remote"_s;
        QTest::newRow("two names") << QStringList() << QStringList{u"add"_s, u"a"_s, u"b"_s} << 2
                                   << u"usage: quorrel remote"_s;
        // A name starting with '-' is refused before ssh ever runs.
        QTest::newRow("an option of ssh") << QStringList() << QStringList{u"add"_s, u"-oProxyCommand=x"_s}
                                          << 2 << u"would read as an option of ssh"_s;
        QTest::newRow("a blank") << QStringList() << QStringList{u"add"_s, u"a b"_s} << 2
                                 << u"only letters, digits"_s;
        // The same character check that refuses blanks also refuses '.' sequences with '/', so
        // remove cannot address a path.
        QTest::newRow("a path") << QStringList() << QStringList{u"remove"_s, u"../x"_s} << 2
                                << u"only letters, digits"_s;
        QTest::newRow("added twice") << QStringList{u"devbox"_s} << QStringList{u"add"_s, u"devbox"_s} << 1
                                     << u"cannot add devbox: devbox is a remote host already"_s;
        // The fake ssh exits with 255 for this name. Its stderr line must appear in err, and the
        // command exits with 1.
        QTest::newRow("a host that cannot be reached")
            << QStringList() << QStringList{u"add"_s, u"unreachable-box"_s} << 1
            << u"Could not resolve hostname unreachable-box"_s;
        QTest::newRow("removing an unknown host")
            << QStringList{u"devbox"_s} << QStringList{u"remove"_s, u"other"_s} << 1
            << u"cannot remove other: other is not a remote host of Quorrel"_s;
    }

    // Nothing changes on a refusal.
    void refusals() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, error);
        for (const QString& name : before)
            QCOMPARE(run({u"add"_s, name}).status, 0);
        const QString hostsFile = RemoteHostsFile::pathIn(m_support);
        // The hosts, not the file's bytes: a host that could not be set up is taken out again, which may
        // leave an empty list where there was no file.
        const QStringList hostsBefore = RemoteHostsFile(hostsFile).list().value();
        // The token file names present before the refused run. QDir gives an empty list when the
        // folder does not exist yet.
        const QStringList tokensBefore = QDir(m_support + u"/remote-tokens"_s).entryList(QDir::Files);
        // The token of the first pre-added host, checked afterwards to make sure a refusal does
        // not regenerate it.
        const QString tokenBefore =
            before.isEmpty() ? QString() : RemoteHostTokens(m_support).load(before[0]).value();
        const Run refused = run(args);
        QCOMPARE(refused.status, status);
        QVERIFY2(refused.err.contains(error), qPrintable(refused.err));
        // A refusal writes only to err.
        QCOMPARE(refused.out, QString());
        QCOMPARE(RemoteHostsFile(hostsFile).list().value(), hostsBefore);
        QCOMPARE(QDir(m_support + u"/remote-tokens"_s).entryList(QDir::Files), tokensBefore);
        if (!before.isEmpty())
            QCOMPARE(RemoteHostTokens(m_support).load(before[0]).value(), tokenBefore);
    }

    // list shows what the running Quorrel last wrote, only while the process that wrote it still runs.
    void listShowsTheRunningLinks() {
        // Two hosts are added, but the status written below names only devbox. This checks how a
        // host absent from the status is shown.
        QCOMPARE(run({u"add"_s, u"devbox"_s}).status, 0);
        QCOMPARE(run({u"add"_s, u"other"_s}).status, 0);
        const RemoteStatusFile status(RemoteStatusFile::pathIn(m_runtime));
        // The status is written by this test's own process, which is still running, so list treats
        // it as current.
        QVERIFY(status.write({{u"devbox"_s, RemoteLinkState::down,
                               u"devbox: Permission denied (publickey).\x1b[2J; retrying in 4 s"_s}}));
        const Run listed = run({u"list"_s});
        QCOMPARE(listed.status, 0);
        // The escape character is printed as "<U+001B>", so a status line cannot send terminal
        // control sequences. A listed host with no status line shows "not taken up yet".
        QCOMPARE(
            listed.out,
            u"devbox: Permission denied (publickey).<U+001B>[2J; retrying in 4 s\nother: not taken up yet\n"_s);

        // A file left by a Quorrel that was killed: no process has its pid (above any pid_max).
        QFile file(status.path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 2147483647 is the largest 32-bit signed integer. The test relies on it being above
        // pid_max, so no running process has it.
        file.write(
            R"({"pid":2147483647,"hosts":[{"name":"devbox","state":"up","line":"devbox: connected"}]})");
        file.close();
        QVERIFY(run({u"list"_s}).out.endsWith(u"Quorrel is not running: no host is linked.\n"_s));
        // Once the status file is gone, list falls back to the same closing line.
        status.remove();
        QVERIFY(run({u"list"_s}).out.endsWith(u"Quorrel is not running: no host is linked.\n"_s));
    }

    // In token file names, '.', '[', ':' and ']' become %XX escapes while '@' is kept, so ".."
    // becomes "%2E%2E.token" and cannot climb out of the folder. Socket names map each of these
    // characters to '_', for example "[::1]" to "___1_", then add '-'.
    void namesFromHostNames_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("tokenFile");
        QTest::addColumn<QString>("socketStart");
        QTest::newRow("alias") << u"devbox"_s << u"devbox.token"_s << u"devbox-"_s;
        QTest::newRow("user and domain") << u"ada@build.example.org"_s << u"ada@build%2Eexample%2Eorg.token"_s
                                         << u"ada_build_example_org-"_s;
        QTest::newRow("dots only") << u".."_s << u"%2E%2E.token"_s << u"__-"_s;
        QTest::newRow("v6 address") << u"[::1]"_s << u"%5B%3A%3A1%5D.token"_s << u"___1_-"_s;
        // The 200-character name is kept whole in the token file name. Its socket prefix is cut to
        // 24 characters before the '-'.
        QTest::newRow("long") << QString(200, u'a') << QString(200, u'a') + u".token"_s
                              << QString(24, u'a') + u"-"_s;
    }

    // Every host name gives a file name of its own in the tokens folder and a short socket name in the
    // runtime folder: nothing leaves the folder, nothing collides.
    void namesFromHostNames() {
        QFETCH(QString, host);
        QFETCH(QString, tokenFile);
        QFETCH(QString, socketStart);
        const QString path = RemoteHostTokens(m_support).pathFor(host);
        QCOMPARE(path, m_support + u"/remote-tokens/"_s + tokenFile);
        const Result<QString> socket = RemoteHostLinks::localSocketFor(m_runtime, host);
        QVERIFY(socket);
        // The socket must sit directly in the runtime folder, never in a subfolder or outside it.
        QCOMPARE(QFileInfo(socket.value()).absolutePath(), QFileInfo(m_runtime).absoluteFilePath());
        QVERIFY2(QFileInfo(socket.value()).fileName().startsWith(socketStart), qPrintable(socket.value()));
        // After the prefix come exactly 21 more characters whatever the host, so "devbox" gives a
        // name of 7 + 16 + 5 = 28 characters.
        QCOMPARE(QFileInfo(socket.value()).fileName().size(), socketStart.size() + 16 + 5);
        // Names that differ only where characters were replaced still get sockets of their own.
        QVERIFY(RemoteHostLinks::localSocketFor(m_runtime, host + u"."_s).value() != socket.value());
    }

    void socketPathLimits() {
        // A runtime folder of /tmp/ plus 90 characters is refused for "devbox". The whole socket
        // path would then be too long for a Unix socket address.
        QVERIFY(!RemoteHostLinks::localSocketFor(u"/tmp/"_s + QString(90, u'x'), u"devbox"_s));
        const Result<QString> colon = RemoteHostLinks::localSocketFor(u"/tmp/a:b"_s, u"devbox"_s);
        QVERIFY(!colon);
        QVERIFY2(colon.error().description.contains(u"ssh cannot forward"_s),
                 qPrintable(colon.error().description));
        // An empty runtime folder is refused rather than putting the socket in the working
        // directory.
        QVERIFY(!RemoteHostLinks::localSocketFor(QString(), u"devbox"_s));
    }

private:
    // The exit status of one command run, with everything it wrote to its out and err streams.
    struct Run {
        int status;
        QString out;
        QString err;
    };
    Run run(const QStringList& args) {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        // The options come from an immediately invoked lambda. QUORREL_HOOK_SENDER comes from the
        // build and gives the path of the built hook sender.
        const int status = runRemoteCommand(args, [&] {
            RemoteCommandOptions options;
            options.supportFolder = m_support;
            options.runtimeFolder = m_runtime;
            options.ssh.program = m_ssh;
            options.builtSender = QStringLiteral(QUORREL_HOOK_SENDER);
            options.out = &outStream;
            options.err = &errStream;
            return options;
        }());
        // QTextStream buffers its writes. Flushing moves the text into out and err before they are
        // copied into the Run.
        outStream.flush();
        errStream.flush();
        return {status, out, err};
    }
    static QByteArray readAll(const QString& path) {
        QFile file(path);
        // Returns "<missing>" instead of failing, so a missing file makes contains and equality
        // checks fail but lets negated contains checks pass.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<missing>");
    }

    // Kept behind a pointer so init can replace the folder for each test. Destroying it removes
    // the folder and everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_support;
    QString m_runtime;
    QString m_ssh;
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRemoteCommand)
#include "test_remote_command.moc"
