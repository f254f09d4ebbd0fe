// SPDX-License-Identifier: MIT
#include "remote/remote_host_setup.h"

#include "hooks/hook_script.h"
#include "support/loopback_sshd.h"
#include "support/manual_timers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <sys/stat.h>

using namespace quorrel;
using namespace quorrel::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The fixed token the install hands over; the test expects the host's token file to hold exactly
// these bytes, with nothing added.
const QString token = u"cmVtb3RlLWhvc3QtdG9rZW4tZm9yLXRoZS10ZXN0cwAA"_s;

// The user's own settings already carry one Stop hook, so after install the Stop list must hold
// two entries, the user's and ours.
const QByteArray userSettings =
    "{\n  \"model\": \"opus\",\n  \"hooks\": {\n    \"Stop\": [\n      {\"hooks\": "
    "[{\"type\": \"command\", \"command\": \"notify-send done\"}]}\n    ]\n  }\n}\n";
// A top-level key followed by a table; the test later checks that everything from the first '[' on
// survives the install unchanged.
const QByteArray userConfig = "model = \"o3\"\n\n[projects.\"/srv/app\"]\ntrust_level = \"trusted\"\n";

// Returns empty bytes when the file cannot be opened, so a missing file and an empty one look the
// same here; checks for absence use QFileInfo::exists instead.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// lstat reports a symlink's own mode rather than its target's; 0 stands for a failed call, and the
// mask keeps only permission and special bits.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

class TestRemoteHostSetup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void installsChangesNothingTheSecondTimeAndUninstalls();
    void refusesAFileItCannotEditSafely();
    void doesNotWriteOverAFileChangedMeanwhile_data();
    void doesNotWriteOverAFileChangedMeanwhile();
    void anotherArchitectureGetsNoSender();
    void unreachableHostGivesSshsMessage();

private:
    // A longer limit than RemoteFile's test, since one setup run makes several ssh round trips; on
    // a timeout the result carries the failure "no answer".
    static RemoteSetupResult wait(std::optional<RemoteSetupResult>& slot) {
        QDeadlineTimer deadline(120000);
        while (!slot && !deadline.hasExpired())
            QTest::qWait(10);
        if (!slot) {
            RemoteSetupResult none;
            none.failure = u"no answer"_s;
            return none;
        }
        return *slot;
    }
    // The answer must come later from the event loop, never from within install(); the call
    // counter catches an answer made synchronously and stops the whole test run.
    static RemoteSetupResult install(RemoteHostSetup& setup) {
        std::optional<RemoteSetupResult> result;
        int calls = 0;
        setup.install(LoopbackSshd::hostAlias(), token, [&](const RemoteSetupResult& done) {
            ++calls;
            result = done;
        });
        if (calls != 0)
            qFatal("install answered from inside the call");
        return wait(result);
    }
    static RemoteSetupResult uninstall(RemoteHostSetup& setup) {
        std::optional<RemoteSetupResult> result;
        setup.uninstall(LoopbackSshd::hostAlias(), [&](const RemoteSetupResult& done) { result = done; });
        return wait(result);
    }
    // Joins the result's lines, for substring checks and for failure messages.
    static QString said(const RemoteSetupResult& result) { return result.lines().join(u'\n'); }

    // The host's files, as the remote account sees them (the loopback host's home is a local folder).
    struct Host {
        // The remote account's home, which is readable directly, since the loopback host shares
        // this machine's disk.
        QString home;
        // The token, the sender and the three hook scripts all live under this one folder; the
        // sender and scripts sit in its Hooks subfolder.
        QString folder() const { return home + u"/.local/share/Quorrel"_s; }
        QString settings() const { return home + u"/.claude/settings.json"_s; }
        QString config() const { return home + u"/.codex/config.toml"_s; }
        QString tokenFile() const { return folder() + u"/bridge.token"_s; }
        QString sender() const { return folder() + u"/Hooks/quorrel-hook-sender"_s; }
        QString eventScript() const { return folder() + u"/Hooks/quorrel-claude-event.sh"_s; }
        QString permissionScript() const { return folder() + u"/Hooks/quorrel-claude-permission.sh"_s; }
        QString notifyScript() const { return folder() + u"/Hooks/quorrel-codex-event.sh"_s; }
    };
    // The files are written through the server, so they belong to the remote account just as an
    // agent's own files would; cat takes the content from standard input.
    static bool writeUserFiles(const LoopbackSshd& sshd) {
        return sshd.run(u"mkdir -p .claude .codex && cat > .claude/settings.json"_s, userSettings).exitCode ==
                   0 &&
               sshd.run(u"cat > .codex/config.toml"_s, userConfig).exitCode == 0;
    }
};

// Install puts both agents' hooks in the host's files (backed up first), the host's token, the sender and
// the scripts that post to the link's socket; a second install changes nothing; uninstall takes it all out.
void TestRemoteHostSetup::installsChangesNothingTheSecondTimeAndUninstalls() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    QVERIFY(writeUserFiles(sshd));
    ManualTimers timers;
    RemoteHostSetup setup(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), timers);
    // The sender built together with the tests; its path comes from the build as a string literal.
    setup.setBuiltSender(QStringLiteral(QUORREL_HOOK_SENDER));
    const Host host{sshd.remoteHome()};

    const RemoteSetupResult first = install(setup);
    QVERIFY2(first.succeeded(), qPrintable(said(first)));
    QVERIFY(first.senderInstalled);
    // The sender line names the host alias and the remote path, joined by a colon.
    QVERIFY2(
        said(first).contains(u"hook sender copied to "_s + LoopbackSshd::hostAlias() + u':' + host.sender()),
        qPrintable(said(first)));
    // Two agents are reported: agents[0] is the settings file and agents[1] the config file, the
    // order the later tests rely on.
    QCOMPARE(first.agents.size(), 2u);
    for (const RemoteSetupResult::Agent& agent : first.agents)
        QVERIFY2(agent.line.contains(u" installed in "_s + LoopbackSshd::hostAlias() + u':'),
                 qPrintable(agent.line));

    // The user's settings are backed up as they were, and kept beside our hooks.
    QCOMPARE(readFile(host.settings() + u".quorrel-backup"_s), userSettings);
    QCOMPARE(readFile(host.config() + u".quorrel-backup"_s), userConfig);
    const QJsonObject settings = QJsonDocument::fromJson(readFile(host.settings())).object();
    QCOMPARE(settings.value(u"model"_s).toString(), u"opus"_s);
    const QJsonObject hooks = settings.value(u"hooks"_s).toObject();
    // Our hook is added next to the user's existing Stop hook, not put in its place.
    QCOMPARE(hooks.value(u"Stop"_s).toArray().size(), 2);
    // The hook commands hold the script paths quoted for the shell, so the quoted form must appear
    // in the JSON.
    QVERIFY(QJsonDocument(hooks).toJson().contains(HookScript::shellQuote(host.eventScript()).toUtf8()));
    QVERIFY(QJsonDocument(hooks).toJson().contains(HookScript::shellQuote(host.permissionScript()).toUtf8()));
    const QByteArray config = readFile(host.config());
    // The config gets a marker comment followed by the notify line, and the marker is what lets a
    // later run find the line again.
    QVERIFY2(config.contains(
                 QByteArray("# quorrel-managed\nnotify = [\"" + host.notifyScript().toUtf8() + "\"]\n")),
             config.constData());
    // The user's table, from its first '[' to the end, is still present and unchanged.
    QVERIFY(config.contains(userConfig.mid(userConfig.indexOf('['))));

    // The host's own token, private; the sender as built, private; the scripts run it on the link's socket.
    QCOMPARE(readFile(host.tokenFile()), token.toUtf8());
    QCOMPARE(modeOf(host.tokenFile()), mode_t(0600));
    QCOMPARE(readFile(host.sender()), readFile(QStringLiteral(QUORREL_HOOK_SENDER)));
    QCOMPARE(modeOf(host.sender()), mode_t(0700));
    QCOMPARE(modeOf(host.folder() + u"/Hooks"_s), mode_t(0700));
    // Each script starts with a shebang that runs the sender in script mode and passes the
    // socket's path, quoted and followed by a space.
    for (const QString& script : {host.eventScript(), host.permissionScript(), host.notifyScript()}) {
        const QByteArray text = readFile(script);
        QVERIFY2(text.startsWith(QByteArray("#!" + host.sender().toUtf8() + " --script\n")),
                 text.constData());
        QVERIFY2(text.contains(
                     QByteArray(HookScript::shellQuote(host.folder() + u"/bridge.sock"_s).toUtf8() + ' ')),
                 text.constData());
        QCOMPARE(modeOf(script), mode_t(0700));
    }

    // Nothing changes the second time.
    const QStringList files{host.settings(),
                            host.config(),
                            host.tokenFile(),
                            host.sender(),
                            host.eventScript(),
                            host.notifyScript(),
                            host.settings() + u".quorrel-backup"_s};
    // Contents and modification times are taken before the second install, which must rewrite none
    // of these files; the backup is listed too, since rewriting it would replace the user's
    // original.
    QList<QByteArray> before;
    QList<qint64> changedAt;
    for (const QString& file : files) {
        before.append(readFile(file));
        changedAt.append(QFileInfo(file).lastModified().toMSecsSinceEpoch());
    }
    // Waits so that any rewrite would leave a later modification time than the one recorded.
    QTest::qWait(20);
    const RemoteSetupResult second = install(setup);
    QVERIFY2(second.succeeded(), qPrintable(said(second)));
    QVERIFY2(said(second).contains(u"hook sender already at"_s), qPrintable(said(second)));
    for (const RemoteSetupResult::Agent& agent : second.agents)
        QVERIFY2(agent.line.contains(u"already installed in"_s), qPrintable(agent.line));
    for (qsizetype i = 0; i < files.size(); ++i) {
        QCOMPARE(readFile(files[i]), before[i]);
        QCOMPARE(QFileInfo(files[i]).lastModified().toMSecsSinceEpoch(), changedAt[i]);
    }

    const RemoteSetupResult removed = uninstall(setup);
    QVERIFY2(removed.succeeded(), qPrintable(said(removed)));
    for (const RemoteSetupResult::Agent& agent : removed.agents)
        QVERIFY2(agent.line.contains(u"removed from"_s), qPrintable(agent.line));
    // Compared as JSON, so the formatting may differ as long as the content is the user's again;
    // the config must come back byte for byte.
    QCOMPARE(QJsonDocument::fromJson(readFile(host.settings())), QJsonDocument::fromJson(userSettings));
    QCOMPARE(readFile(host.config()), userConfig);
    QVERIFY(!QFileInfo::exists(host.tokenFile()));
    QVERIFY(!QFileInfo::exists(host.sender()));
    // The scripts stay for sessions started earlier, and run without the sender now.
    for (const QString& script : {host.eventScript(), host.permissionScript(), host.notifyScript()})
        QVERIFY(readFile(script).startsWith("#!/bin/sh\n"));
    // Uninstall leaves the backup in place.
    QCOMPARE(readFile(host.settings() + u".quorrel-backup"_s), userSettings);
}

// A file the installer cannot edit without damage is left as it is, and said so; the other agent's is done.
void TestRemoteHostSetup::refusesAFileItCannotEditSafely() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    QVERIFY(writeUserFiles(sshd));
    // Truncated JSON that cannot be parsed, so it cannot be edited without damage.
    const QByteArray broken = "{\"model\": \"opus\",";
    QCOMPARE(sshd.run(u"cat > .claude/settings.json"_s, broken).exitCode, 0);
    ManualTimers timers;
    RemoteHostSetup setup(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), timers);
    setup.setBuiltSender(QStringLiteral(QUORREL_HOOK_SENDER));
    const Host host{sshd.remoteHome()};

    const RemoteSetupResult result = install(setup);
    QVERIFY(!result.succeeded());
    QCOMPARE(result.agents.size(), 2u);
    QVERIFY(!result.agents[0].succeeded);
    QVERIFY2(result.agents[0].line.contains(u"left unchanged"_s), qPrintable(result.agents[0].line));
    QVERIFY2(result.agents[1].succeeded, qPrintable(result.agents[1].line));
    QCOMPARE(readFile(host.settings()), broken);
    // No backup is made for a file that is left as it is.
    QVERIFY(!QFileInfo::exists(host.settings() + u".quorrel-backup"_s));
    // The Codex config is still edited even though the settings file was refused.
    QVERIFY(readFile(host.config()).contains("notify = "));
}

void TestRemoteHostSetup::doesNotWriteOverAFileChangedMeanwhile_data() {
    QTest::addColumn<bool>("installing");
    QTest::addColumn<int>("changes");
    QTest::newRow("install, changed once") << true << 1;
    // With 100 the hook saves again before every write attempt, so the file never holds still.
    QTest::newRow("install, changed every time") << true << 100;
    QTest::newRow("uninstall, changed once") << false << 1;
    QTest::newRow("uninstall, changed every time") << false << 100;
}

// The agent saves its file after it was read: the edit is made again on what it saved, and when the file
// keeps changing it is left as the agent wrote it, with a clear error.
void TestRemoteHostSetup::doesNotWriteOverAFileChangedMeanwhile() {
    QFETCH(bool, installing);
    QFETCH(int, changes);
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    QVERIFY(writeUserFiles(sshd));
    ManualTimers timers;
    RemoteHostSetup setup(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), timers);
    setup.setBuiltSender(QStringLiteral(QUORREL_HOOK_SENDER));
    const Host host{sshd.remoteHome()};
    // The uninstall rows need an installed host, set up before the hook is registered so that this
    // first install runs undisturbed.
    if (!installing)
        QVERIFY2(install(setup).succeeded(), "the first install failed");

    // Claude Code saves its settings with one more key each time.
    int saved = 0;
    // Runs before each write of an edited file. For the settings file it plays the agent saving in
    // between: it rereads the file and adds a new key savedN, up to `changes` times.
    setup.setBeforeEditWrite([&](const QString& path) {
        if (path != host.settings() || saved == changes)
            return;
        ++saved;
        QJsonObject settings = QJsonDocument::fromJson(readFile(path)).object();
        settings.insert(u"saved%1"_s.arg(saved), true);
        QVERIFY(sshd.run(u"cat > .claude/settings.json"_s, QJsonDocument(settings).toJson()).exitCode == 0);
    });
    const RemoteSetupResult result = installing ? install(setup) : uninstall(setup);
    const QJsonObject settings = QJsonDocument::fromJson(readFile(host.settings())).object();
    QCOMPARE(result.agents.size(), 2u);
    // The config file is never touched by the hook, so its agent succeeds in every row.
    QVERIFY2(result.agents[1].succeeded, qPrintable(result.agents[1].line));
    // After one intervening save, the edit is made again on the newly saved file and succeeds.
    if (changes == 1) {
        QVERIFY2(result.succeeded(), qPrintable(said(result)));
        QCOMPARE(saved, 1);
        // What the agent saved is kept, with the edit made on it.
        QVERIFY(settings.value(u"saved1"_s).toBool());
        // The event script is referenced after an install and gone after an uninstall.
        QCOMPARE(QJsonDocument(settings).toJson().contains("quorrel-claude-event.sh"), installing);
    } else {
        // Two edit attempts are made on the settings file (saved reaches 2); both meet a change,
        // so the file is left as the agent last wrote it.
        QVERIFY(!result.agents[0].succeeded);
        QVERIFY2(result.agents[0].line.contains(u"changed while Quorrel was editing it"_s),
                 qPrintable(result.agents[0].line));
        QCOMPARE(saved, 2);
        // Exactly as the agent last wrote it.
        QVERIFY(settings.value(u"saved2"_s).toBool());
        // The refused edit leaves the settings file's hooks as they were before this run: absent
        // for an install, still present for an uninstall.
        QCOMPARE(QJsonDocument(settings).toJson().contains("quorrel-claude-event.sh"), !installing);
        // When uninstall could not take the hooks out of the settings file, the sender they run
        // stays in place.
        if (!installing)
            QVERIFY2(QFileInfo::exists(host.sender()), "the sender went while hooks still run it");
    }
}

// A host the sender is not built for gets none (an old copy goes), and scripts that run under sh.
void TestRemoteHostSetup::anotherArchitectureGetsNoSender() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    QVERIFY(writeUserFiles(sshd));
    ManualTimers timers;
    RemoteHostSetup setup(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), timers);
    const Host host{sshd.remoteHome()};
    setup.setBuiltSender(QStringLiteral(QUORREL_HOOK_SENDER));
    QVERIFY(install(setup).succeeded());
    QVERIFY(QFileInfo::exists(host.sender()));

    // The start of an ELF program for another machine (aarch64, or x86_64 when this machine is that).
    QByteArray elf = readFile(QStringLiteral(QUORREL_HOOK_SENDER)).left(64);
    QCOMPARE(elf.size(), 64);
    const bool builtForArm = programArchitecture(elf) == u"aarch64"_s;
    // Bytes 18 and 19 hold the ELF header's two-byte machine field in little-endian order; the
    // value set is the other of the two architectures the comment names, and the high byte is
    // zero.
    elf[18] = char(builtForArm ? 62 : 183);
    elf[19] = 0;
    QTemporaryDir folder;
    const QString other = folder.filePath(u"quorrel-hook-sender"_s);
    QFile file(other);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(elf) == elf.size());
    file.close();
    // Every later install copies from this header-only file instead of the real sender.
    setup.setBuiltSender(other);

    const RemoteSetupResult result = install(setup);
    QVERIFY2(result.succeeded(), qPrintable(said(result)));
    QVERIFY(!result.senderInstalled);
    // The sender line names the host's architecture as unsupported, and the sender copied earlier
    // is removed.
    QVERIFY2(result.senderLine.contains(u"unsupported architecture "_s + result.architecture),
             qPrintable(result.senderLine));
    QVERIFY(!QFileInfo::exists(host.sender()));
    // Without a sender the scripts fall back to running under sh.
    for (const QString& script : {host.eventScript(), host.permissionScript(), host.notifyScript()})
        QVERIFY(readFile(script).startsWith("#!/bin/sh\n"));
}

void TestRemoteHostSetup::unreachableHostGivesSshsMessage() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    // The server is stopped before setup starts, so every ssh connection is refused.
    sshd.stop();
    ManualTimers timers;
    RemoteHostSetup setup(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), timers);
    setup.setBuiltSender(QStringLiteral(QUORREL_HOOK_SENDER));

    // Install and uninstall report the failure the same way.
    for (const bool installing : {true, false}) {
        const RemoteSetupResult result = installing ? install(setup) : uninstall(setup);
        QVERIFY(!result.succeeded());
        QCOMPARE(result.sshFailure, SshFailure::unreachable);
        // The failure starts with the host alias followed by ssh's own message.
        QVERIFY2(result.failure.startsWith(LoopbackSshd::hostAlias() + u": "_s), qPrintable(result.failure));
        QVERIFY2(result.failure.contains(u"Connection refused"_s), qPrintable(result.failure));
        // No agent lines appear, since the host was never reached.
        QVERIFY(result.agents.empty());
    }
}

QTEST_GUILESS_MAIN(TestRemoteHostSetup)
#include "test_remote_host_setup.moc"
