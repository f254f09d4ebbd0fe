// SPDX-License-Identifier: MIT
#include "remote/ssh_command.h"

#include "support/loopback_sshd.h"

#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace quorrel;
using namespace quorrel::testing;
using namespace Qt::StringLiterals;

// Lets SshFailure be used as a QFETCH column type in this test too.
Q_DECLARE_METATYPE(quorrel::SshFailure)

class TestSshCommand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void checksHostNames_data();
    void checksHostNames();
    void buildsTheArgumentLists();
    void refusesSocketPathsSshCannotForward_data();
    void refusesSocketPathsSshCannotForward();
    void sortsSshMessages_data();
    void sortsSshMessages();
    void sortsRealSshFailures_data();
    void sortsRealSshFailures();
    void runsACommandThroughRealSsh();
};

void TestSshCommand::checksHostNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    // Accepted forms: a plain alias, a dotted domain with hyphen and digits, user@host, an
    // underscore, and a bracketed IPv6 address.
    QTest::newRow("alias") << u"devbox"_s << true;
    QTest::newRow("domain") << u"build-01.example.com"_s << true;
    QTest::newRow("user at host") << u"me@devbox"_s << true;
    QTest::newRow("underscore") << u"dev_box"_s << true;
    QTest::newRow("IPv6 in brackets") << u"me@[fe80::1]"_s << true;
    QTest::newRow("empty") << QString() << false;
    // Anything starting with '-' is refused, with or without a space in it, so ssh can never read
    // the name as an option.
    QTest::newRow("an option") << u"-oProxyCommand=touch /tmp/x"_s << false;
    QTest::newRow("an option without space") << u"-V"_s << false;
    QTest::newRow("space") << u"dev box"_s << false;
    QTest::newRow("tab") << u"dev\tbox"_s << false;
    QTest::newRow("newline") << u"devbox\nrm"_s << false;
    QTest::newRow("semicolon") << u"devbox;id"_s << false;
    QTest::newRow("command substitution") << u"$(id)"_s << false;
    QTest::newRow("quote") << u"dev'box"_s << false;
    QTest::newRow("slash") << u"dev/box"_s << false;
    // Only ASCII is accepted; an accented letter and the invisible U+202E override are both
    // refused.
    QTest::newRow("not ASCII") << u"d\u00e9vbox"_s << false;
    QTest::newRow("right-to-left override") << u"dev\u202ebox"_s << false;
    // 256 characters is past the allowed length.
    QTest::newRow("too long") << QString(256, u'a') << false;
}

// Whatever the user types is an argument of ssh: nothing that reads as an option or means anything to a
// shell.
void TestSshCommand::checksHostNames() {
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    const Result<void> checked = checkHostName(name);
    QCOMPARE(checked.ok(), accepted);
    if (!accepted) {
        // Every refusal uses invalidData with a one-line description that never echoes the newline
        // or the override character.
        QCOMPARE(checked.error().code, int(Error::invalidData));
        QVERIFY(!checked.error().description.contains(u'\n'));
        QVERIFY(!checked.error().description.contains(u'\u202e'));
    }
}

void TestSshCommand::buildsTheArgumentLists() {
    // A default-built SshCommand runs the program "ssh" and passes no -F config.
    const SshCommand plain;
    QCOMPARE(plain.program(), u"ssh"_s);
    // BatchMode=yes stops ssh from prompting, -T asks for no terminal, and "--" ends the options
    // before the host; the remote command travels as one argument.
    QCOMPARE(plain.run(u"devbox"_s, u"sh -s"_s),
             (QStringList{u"-o"_s, u"BatchMode=yes"_s, u"-T"_s, u"--"_s, u"devbox"_s, u"sh -s"_s}));
    // A configured setup puts -F and its path first, and the path with a space stays a single
    // argument.
    const SshCommand configured(SshSetup{u"/opt/ssh"_s, u"/cfg/ssh config"_s});
    QCOMPARE(configured.program(), u"/opt/ssh"_s);
    const Result<QStringList> link =
        configured.link(u"me@devbox"_s, u"/home/me/.q/hook.sock"_s, u"/run/q/h.sock"_s);
    QVERIFY(link.ok());
    QCOMPARE(link.value(),
             (QStringList{u"-F"_s, u"/cfg/ssh config"_s, u"-o"_s, u"BatchMode=yes"_s, u"-N"_s, u"-T"_s,
                          u"-o"_s, u"ExitOnForwardFailure=yes"_s, u"-o"_s, u"ServerAliveInterval=15"_s,
                          u"-o"_s, u"ServerAliveCountMax=3"_s, u"-R"_s,
                          u"/home/me/.q/hook.sock:/run/q/h.sock"_s, u"--"_s, u"me@devbox"_s}));
}

void TestSshCommand::refusesSocketPathsSshCannotForward_data() {
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("local");
    // Refused cases: a relative remote path, a ':' (which separates the two sides of -R),
    // whitespace or a newline, and an overlong path.
    QTest::newRow("relative remote") << u"q/hook.sock"_s << u"/run/q.sock"_s;
    QTest::newRow("colon in remote") << u"/home/a:b/hook.sock"_s << u"/run/q.sock"_s;
    QTest::newRow("space in local") << u"/home/me/hook.sock"_s << u"/run/my q.sock"_s;
    QTest::newRow("newline in local") << u"/home/me/hook.sock"_s << u"/run/q\n.sock"_s;
    // 111 characters including the leading slash is too long for a Unix socket path.
    QTest::newRow("too long for a socket") << u"/"_s + QString(110, u'a') << u"/run/q.sock"_s;
}

void TestSshCommand::refusesSocketPathsSshCannotForward() {
    QFETCH(QString, remote);
    QFETCH(QString, local);
    // The host is a valid alias, so the refusal can only come from the two paths.
    const Result<QStringList> link = SshCommand().link(u"devbox"_s, remote, local);
    QVERIFY(!link.ok());
    QCOMPARE(link.error().code, int(Error::invalidData));
}

// ssh's standard error as OpenSSH 9.2 writes it (taken from runs against a loopback sshd, the timeout and the
// name lookup from runs against an unrouted address and an unknown name).
void TestSshCommand::sortsSshMessages_data() {
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("standardError");
    QTest::addColumn<SshFailure>("failure");
    QTest::addColumn<QString>("quoted");

    // An exit code other than 255 belongs to the remote command; its standard error is not sorted
    // and the status line stays empty.
    QTest::newRow("remote command's own exit code")
        << 1 << QByteArray("grep: x: No such file or directory\n") << SshFailure::none << QString();
    QTest::newRow("connection refused")
        << 255 << QByteArray("ssh: connect to host 127.0.0.1 port 1: Connection refused\r\n")
        << SshFailure::unreachable << u"ssh: connect to host 127.0.0.1 port 1: Connection refused"_s;
    // Two lines mention the timeout, and the expected quote is the first of them.
    QTest::newRow("timed out") << 255
                               << QByteArray("Connection timed out during banner exchange\r\nConnection to "
                                             "10.255.255.1 port 2299 timed out\r\n")
                               << SshFailure::unreachable << u"Connection timed out during banner exchange"_s;
    // A connection the server dropped counts as unreachable, the same as a refused one.
    QTest::newRow("server went away (the link's sshd killed)")
        << 255 << QByteArray("Connection to 127.0.0.1 closed by remote host.\r\n") << SshFailure::unreachable
        << u"Connection to 127.0.0.1 closed by remote host."_s;
    QTest::newRow("no route") << 255
                              << QByteArray("ssh: connect to host 10.1.2.3 port 22: No route to host\r\n")
                              << SshFailure::unreachable
                              << u"ssh: connect to host 10.1.2.3 port 22: No route to host"_s;
    QTest::newRow("name unknown")
        << 255
        << QByteArray("ssh: Could not resolve hostname nosuchhost.invalid: Name or service not known\r\n")
        << SshFailure::unknownHostName
        << u"ssh: Could not resolve hostname nosuchhost.invalid: Name or service not known"_s;
    // "Permission denied" maps to keyRefused.
    QTest::newRow("key refused") << 255 << QByteArray("qrtexp@127.0.0.1: Permission denied (publickey).\r\n")
                                 << SshFailure::keyRefused
                                 << u"qrtexp@127.0.0.1: Permission denied (publickey)."_s;
    // The expected quote is the line that gives the cause, not the closing "Host key verification
    // failed."
    QTest::newRow("host key unknown")
        << 255
        << QByteArray(
               "No ED25519 host key is known for [127.0.0.1]:2299 and you have requested strict checking.\r\n"
               "Host key verification failed.\r\n")
        << SshFailure::hostKeyUnknown
        << u"No ED25519 host key is known for [127.0.0.1]:2299 and you have requested strict checking."_s;
    // The banner and warning lines are passed over; the expected quote is the line saying the key
    // for that address changed.
    QTest::newRow("host key changed")
        << 255
        << QByteArray("@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
                      "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n"
                      "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
                      "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\r\n"
                      "Offending ED25519 key in /tmp/x/kh2:1\r\n"
                      "Host key for [127.0.0.1]:2299 has changed and you have requested strict checking.\r\n"
                      "Host key verification failed.\r\n")
        << SshFailure::hostKeyChanged
        << u"Host key for [127.0.0.1]:2299 has changed and you have requested strict checking."_s;
    // The leading "Warning:" line about adding the host is passed over in favour of the forwarding
    // error.
    QTest::newRow("forwarding refused")
        << 255
        << QByteArray(
               "Warning: Permanently added '[127.0.0.1]:2298' (ED25519) to the list of known hosts.\r\n"
               "Error: remote port forwarding failed for listen path /tmp/x/home/y.sock\r\n")
        << SshFailure::forwardingRefused
        << u"Error: remote port forwarding failed for listen path /tmp/x/home/y.sock"_s;
    // The trailing "Warning:" line is not the one quoted; the expected quote is the last line
    // before it.
    QTest::newRow("anything else, its last line")
        << 255 << QByteArray("Warning: something\r\nBad configuration option: foo\r\nWarning: after\r\n")
        << SshFailure::other << u"Bad configuration option: foo"_s;
    // An empty standard error with exit 255 gives other and the fixed text "no message".
    QTest::newRow("no message") << 255 << QByteArray() << SshFailure::other << u"no message"_s;
    // The escape byte must appear as <U+001B>, so the quoted line cannot drive a terminal.
    QTest::newRow("control characters escaped")
        << 255 << QByteArray("ssh: connect to host evil\x1b[2J port 22: Connection refused\n")
        << SshFailure::unreachable << u"ssh: connect to host evil<U+001B>[2J port 22: Connection refused"_s;
}

// Each failure of ssh gets its own kind and one line that names the host and quotes what ssh said.
void TestSshCommand::sortsSshMessages() {
    QFETCH(int, exitCode);
    QFETCH(QByteArray, standardError);
    QFETCH(SshFailure, failure);
    QFETCH(QString, quoted);
    // A failure's line must start with the host and a colon and must hold no newline, carriage
    // return or escape byte.
    const SshStatus status = sshExitStatus(u"devbox"_s, exitCode, standardError);
    QCOMPARE(status.failure, failure);
    if (failure == SshFailure::none) {
        QVERIFY(status.line.isEmpty());
        return;
    }
    QVERIFY2(status.line.startsWith(u"devbox: "_s), qPrintable(status.line));
    QVERIFY2(status.line.contains(quoted), qPrintable(status.line));
    QVERIFY(!status.line.contains(u'\n') && !status.line.contains(u'\r') && !status.line.contains(u'\x1b'));
}

namespace {

// The fixture's client configuration with the value of one keyword replaced, as a file of its own.
QString configVariant(const LoopbackSshd& sshd, const QString& keyword, const QString& value) {
    QFile original(sshd.clientConfig());
    if (!original.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(original.readAll());
    // Replaces each line made of two spaces, the keyword, a space and a value; an empty return on
    // any read or write error is checked by the caller.
    text.replace(QRegularExpression(u"(?m)^  "_s + keyword + u" .*$"_s), u"  "_s + keyword + u' ' + value);
    // Every call writes the same file in the client folder, replacing the previous variant.
    const QString path = sshd.clientFolder() + u"/variant_config"_s;
    QFile variant(path);
    if (!variant.open(QIODevice::WriteOnly | QIODevice::Truncate) || variant.write(text.toUtf8()) < 0)
        return {};
    return path;
}

struct Ended {
    // -1 stands for a run that did not end normally, such as one that was killed.
    int exitCode = -1;
    QByteArray standardError;
};

Ended runSsh(const SshCommand& ssh, const QStringList& arguments) {
    QProcess process;
    process.start(ssh.program(), arguments);
    // Closing standard input at once means a command that waits for input sees end of file instead
    // of hanging.
    process.closeWriteChannel();
    // After 30 s the process is killed; the second wait then collects it, and its exit code is
    // reported as -1.
    if (!process.waitForFinished(30000))
        process.kill();
    process.waitForFinished(5000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardError()};
}

} // namespace

void TestSshCommand::sortsRealSshFailures_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("value");
    QTest::addColumn<SshFailure>("failure");
    QTest::addColumn<QString>("quoted");
    // Nothing listens on port 1, so ssh's connection is refused.
    QTest::newRow("nobody listens") << u"Port"_s << u"1"_s << SshFailure::unreachable
                                    << u"Connection refused"_s;
    // /dev/null as known_hosts leaves the host key unknown.
    QTest::newRow("host key unknown") << u"UserKnownHostsFile"_s << u"/dev/null"_s
                                      << SshFailure::hostKeyUnknown << u"host key is known for"_s;
    // OTHER_KEY is a marker that the test replaces with the path of a generated known_hosts file.
    QTest::newRow("host key changed")
        << u"UserKnownHostsFile"_s << u"OTHER_KEY"_s << SshFailure::hostKeyChanged << u"has changed"_s;
    QTest::newRow("account refused") << u"User"_s << u"nobody"_s << SshFailure::keyRefused
                                     << u"Permission denied (publickey)"_s;
    // No keyword: the config is left as it is, and the failure comes from a forward into a remote
    // folder that does not exist.
    QTest::newRow("remote folder missing: forwarding refused")
        << QString() << QString() << SshFailure::forwardingRefused << u"remote port forwarding failed"_s;
}

// The same kinds from the real ssh against a loopback sshd.
void TestSshCommand::sortsRealSshFailures() {
    QFETCH(QString, keyword);
    QFETCH(QString, value);
    QFETCH(SshFailure, failure);
    QFETCH(QString, quoted);
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    QString config = sshd.clientConfig();
    if (value == u"OTHER_KEY"_s) {
        // known_hosts that holds another key for the same address.
        const QString otherKey = sshd.clientFolder() + u"/other_host_key"_s;
        // A fresh ed25519 key with an empty passphrase, whose .pub file stands in as the host's
        // key.
        QCOMPARE(QProcess::execute(u"ssh-keygen"_s,
                                   {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, QString(), u"-f"_s, otherKey}),
                 0);
        QFile key(otherKey + u".pub"_s);
        QVERIFY(key.open(QIODevice::ReadOnly));
        value = sshd.clientFolder() + u"/other_known_hosts"_s;
        QFile other(value);
        QVERIFY(other.open(QIODevice::WriteOnly));
        // Lists the fixture's address in the bracketed [host]:port form, paired with the wrong
        // key.
        QVERIFY(other.write(u"[127.0.0.1]:%1 "_s.arg(sshd.port()).toUtf8() + key.readAll()) > 0);
    }
    if (!keyword.isEmpty())
        config = configVariant(sshd, keyword, value);
    QVERIFY(!config.isEmpty());
    const SshCommand ssh(SshSetup{u"ssh"_s, config});
    QStringList arguments = ssh.run(LoopbackSshd::hostAlias(), u"true"_s);
    QLocalServer local;
    if (failure == SshFailure::forwardingRefused) {
        // The local server gives the forward a real socket to point at, so only the remote side
        // can fail.
        QVERIFY(local.listen(sshd.clientFolder() + u"/local.sock"_s));
        const auto link = ssh.link(LoopbackSshd::hostAlias(), sshd.remoteHome() + u"/missing/hook.sock"_s,
                                   local.fullServerName());
        QVERIFY(link.ok());
        arguments = link.value();
    }
    const Ended ended = runSsh(ssh, arguments);
    const SshStatus status = sshExitStatus(LoopbackSshd::hostAlias(), ended.exitCode, ended.standardError);
    // On a mismatch, ssh's raw standard error is printed.
    QVERIFY2(status.failure == failure, ended.standardError.constData());
    QVERIFY2(status.line.contains(quoted), qPrintable(status.line));
}

// A remote command runs with the fixture's configuration through "--" and the alias.
void TestSshCommand::runsACommandThroughRealSsh() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    const SshCommand ssh(SshSetup{u"ssh"_s, sshd.clientConfig()});
    QProcess process;
    // The whole command is one argument after the alias; the remote shell runs it, so $(id -un)
    // expands there.
    process.start(ssh.program(), ssh.run(LoopbackSshd::hostAlias(), u"echo \"ran as $(id -un)\"; exit 3"_s));
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 3);
    QCOMPARE(process.readAllStandardOutput(), (u"ran as "_s + sshd.remoteUser() + u'\n').toUtf8());
    // Exit 3 comes from the command itself, so no ssh failure is reported.
    QCOMPARE(sshExitStatus(LoopbackSshd::hostAlias(), 3, process.readAllStandardError()).failure,
             SshFailure::none);
}

QTEST_GUILESS_MAIN(TestSshCommand)
#include "test_ssh_command.moc"
