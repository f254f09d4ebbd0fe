// SPDX-License-Identifier: MIT
#include "remote/remote_shell.h"

#include "support/loopback_sshd.h"
#include "support/manual_timers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <optional>
#include <sys/stat.h>

using namespace quorrel;
using namespace quorrel::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Registers SshFailure with the meta-type system so it can serve as a QFETCH column type.
Q_DECLARE_METATYPE(quorrel::SshFailure)

class TestRemoteShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsAScriptFromStandardInput();
    void preparesTheHost();
    void readsWhatPreparingPrinted_data();
    void readsWhatPreparingPrinted();
    void endsARunThatTakesTooLong();
    void reportsSshFailures_data();
    void reportsSshFailures();

private:
    // Runs `script` and waits for its outcome (the shell itself never waits).
    static std::optional<RemoteShell::Outcome> runToEnd(RemoteShell& shell, const QByteArray& script) {
        // The optional and the call counter together catch both a report that never comes and one
        // that comes more than once.
        std::optional<RemoteShell::Outcome> outcome;
        int calls = 0;
        // The 60 s timeout goes to the injected ManualTimers, which only advance when told, so it
        // never fires inside this helper.
        shell.run(LoopbackSshd::hostAlias(), script, 60s, [&](const RemoteShell::Outcome& ended) {
            outcome = ended;
            ++calls;
        });
        if (outcome)
            return {}; // reported from inside run(): never allowed
        // Polls in 10 ms steps for at most 30 s of real time for the callback to set the outcome.
        QDeadlineTimer deadline(30000);
        while (!outcome && !deadline.hasExpired())
            QTest::qWait(10);
        // One more pass of the event loop lets a late second call of the callback arrive before
        // calls is checked.
        QTest::qWait(0);
        return calls == 1 ? outcome : std::nullopt;
    }
};

// The script travels on standard input: quotes and dollars in it reach the remote shell untouched.
void TestRemoteShell::runsAScriptFromStandardInput() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    ManualTimers timers;
    // The shell gets the fixture's ssh config and the manual timers in place of real ones.
    RemoteShell shell(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), timers);
    const auto outcome = runToEnd(
        shell, "x='it'\"'\"'s $HOME'; printf '%s|%s\\n' \"$x\" \"$(id -un)\"; echo err >&2; exit 4\n");
    QVERIFY(outcome);
    QCOMPARE(outcome->status.failure, SshFailure::none);
    QCOMPARE(outcome->exitCode, 4);
    QVERIFY(!outcome->succeeded());
    QCOMPARE(outcome->output, (u"it's $HOME|"_s + sshd.remoteUser() + u'\n').toUtf8());
    QCOMPARE(outcome->error, QByteArray("err\n"));
    // After the run has ended, no timer may be left running.
    QCOMPARE(timers.running(), qsizetype(0));
}

// Preparing makes the private folder (made private again when it was not), and learns the home and the
// architecture.
void TestRemoteShell::preparesTheHost() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    ManualTimers timers;
    RemoteShell shell(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), timers);
    const QString folder = sshd.remoteHome() + u"/.local/share/Quorrel"_s;
    // Two rounds: the first creates the folder, the second meets it again after its mode was
    // widened at the end of round one.
    for (int round = 0; round < 2; ++round) {
        const auto outcome = runToEnd(shell, preparationScript());
        QVERIFY(outcome);
        QVERIFY2(outcome->succeeded(), QByteArray(outcome->output + outcome->error).constData());
        const Result<RemotePreparation> prepared = parsePreparation(outcome->output);
        QVERIFY2(prepared.ok(), qPrintable(prepared.ok() ? QString() : prepared.error().description));
        QCOMPARE(prepared.value().home, sshd.remoteHome());
        QCOMPARE(prepared.value().folder, folder);
        QProcess uname;
        uname.start(u"uname"_s, {u"-m"_s});
        QVERIFY(uname.waitForFinished());
        // Compared with the local uname -m, which holds because the loopback sshd runs on this
        // same machine.
        QCOMPARE(prepared.value().architecture, QString::fromUtf8(uname.readAllStandardOutput()).trimmed());
        // Each tool path is either empty or absolute.
        for (const QString& path : {prepared.value().claudePath, prepared.value().codexPath})
            QVERIFY(path.isEmpty() || path.startsWith(u'/'));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // Only the permission bits (mask 07777) are kept, and they must be exactly owner read,
        // write and execute.
        QCOMPARE(info.st_mode & 07777, 0700u);
        // The folder must belong to the same user as the remote home.
        QCOMPARE(QFileInfo(folder).ownerId(), QFileInfo(sshd.remoteHome()).ownerId());
        // The second round finds the folder opened up to others.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::ExeOther));
    }
}

void TestRemoteShell::readsWhatPreparingPrinted_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("claude");
    QTest::addColumn<QString>("said");
    const QByteArray complete =
        "quorrel-prepare:home=/home/me\nquorrel-prepare:folder=/home/me/.local/share/Quorrel\n"
        "quorrel-prepare:architecture=x86_64\nquorrel-prepare:claude=/home/me/.local/bin/claude\n"
        "quorrel-prepare:codex=\nquorrel-prepare:end=\n";
    // Each answer line is "quorrel-prepare:key=value"; the empty codex value means no path, and
    // the end line closes the answer.
    QTest::newRow("complete") << complete << true << u"/home/me/.local/bin/claude"_s << QString();
    // Text printed before the answer is skipped, including a prefixed line that has no key=value
    // form.
    QTest::newRow("login files print first")
        << QByteArray("Welcome to devbox\nquorrel-prepare:bogus\n") + complete << true
        << u"/home/me/.local/bin/claude"_s << QString();
    // An error line makes parsing fail with the script's own message inside the description.
    QTest::newRow("the script failed") << QByteArray("quorrel-prepare:error=cannot create /home/me/x\n")
                                       << false << QString() << u"cannot create /home/me/x"_s;
    // Everything before the end line, so the answer has every key but lacks its closing marker.
    QTest::newRow("cut short") << complete.left(complete.indexOf("quorrel-prepare:end")) << false << QString()
                               << u"no complete answer"_s;
    // A home not starting with '/' is refused with the same message as an incomplete answer.
    QTest::newRow("relative home") << QByteArray(complete).replace("home=/home/me\n", "home=me\n") << false
                                   << QString() << u"no complete answer"_s;
}

void TestRemoteShell::readsWhatPreparingPrinted() {
    QFETCH(QByteArray, output);
    QFETCH(bool, accepted);
    QFETCH(QString, claude);
    QFETCH(QString, said);
    const Result<RemotePreparation> prepared = parsePreparation(output);
    QCOMPARE(prepared.ok(), accepted);
    if (accepted) {
        QCOMPARE(prepared.value().claudePath, claude);
        // No accepted row carries a codex path, so the expected value is always empty.
        QCOMPARE(prepared.value().codexPath, QString());
    } else {
        QVERIFY2(prepared.error().description.contains(said), qPrintable(prepared.error().description));
    }
}

// The injected timeout ends a run that hangs, once, with a status that says so.
void TestRemoteShell::endsARunThatTakesTooLong() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    ManualTimers timers;
    RemoteShell shell(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), timers);
    std::optional<RemoteShell::Outcome> outcome;
    int calls = 0;
    shell.run(LoopbackSshd::hostAlias(), "echo started; exec sleep 60\n", 20s,
              [&](const RemoteShell::Outcome& ended) {
                  outcome = ended;
                  ++calls;
              });
    // The script runs: time passes, short of the timeout, without an end.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(sshd.remoteHome()) && timers.running() == 1, 5000);
    // 19 of the 20 s pass with no outcome; the real 50 ms wait gives a premature report time to
    // show up.
    timers.advance(19s);
    QTest::qWait(50);
    QVERIFY(!outcome);
    // The last second reaches 20 s exactly, which must end the run.
    timers.advance(1s);
    QTRY_VERIFY(outcome.has_value());
    QCOMPARE(outcome->status.failure, SshFailure::timedOut);
    // The status line names the host first and then the timeout in whole seconds.
    QVERIFY2(outcome->status.line.startsWith(LoopbackSshd::hostAlias() + u": no answer within 20 s"_s),
             qPrintable(outcome->status.line));
    // A further 200 ms lets the killed ssh process finish; that end must not produce a second
    // report.
    QTest::qWait(200);
    QCOMPARE(calls, 1);
}

void TestRemoteShell::reportsSshFailures_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("unknownHostKey");
    QTest::addColumn<SshFailure>("failure");
    // A program path that does not exist makes the start itself fail.
    QTest::newRow("ssh missing") << u"/nonexistent/ssh"_s << false << SshFailure::failedToStart;
    QTest::newRow("host key unknown") << u"ssh"_s << true << SshFailure::hostKeyUnknown;
}

void TestRemoteShell::reportsSshFailures() {
    QFETCH(QString, program);
    QFETCH(bool, unknownHostKey);
    QFETCH(SshFailure, failure);
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    if (unknownHostKey)
        QVERIFY(QFile::resize(sshd.clientFolder() + u"/known_hosts"_s, 0));
    ManualTimers timers;
    RemoteShell shell(SshCommand(SshSetup{program, sshd.clientConfig()}), timers);
    const auto outcome = runToEnd(shell, "echo never\n");
    QVERIFY(outcome);
    QCOMPARE(outcome->status.failure, failure);
    QVERIFY(outcome->status.line.startsWith(LoopbackSshd::hostAlias() + u": "_s));
    // The script never ran, so its echo never reaches the output.
    QVERIFY(!outcome->output.contains("never"));
}

QTEST_GUILESS_MAIN(TestRemoteShell)
#include "test_remote_shell.moc"
