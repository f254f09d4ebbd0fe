// SPDX-License-Identifier: MIT
#include "agents/agent_integrations.h"
#include "agents/hook_router.h"
#include "app/command_line.h"
#include "app/hooks_command.h"
#include "bridge/local_http_server.h"
#include "claude/claude_hook_installer.h"
#include "codex/codex_hook_installer.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <sys/stat.h>

using namespace quorrel;

namespace {

// Opens with Truncate so old content never survives, then sets the exact mode with chmod, so the
// result does not depend on the umask. It returns false when the open fails, the write is short or
// chmod fails.
bool writeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Masks with 07777 so only permission bits, including setuid, setgid and sticky, are compared
// against values like 0700. A failing stat yields mode_t(-1), which matches none of the modes the
// tests expect.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

// An unreadable or absent file reads as the "<missing>" text rather than as empty bytes. A
// contains or equality check on an absent file then fails instead of matching empty content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<missing>");
}

} // namespace

// Each test function runs against a fresh temporary home and support folder set up by init. The
// command is driven in process through run, so a test reads its exit status and both output
// streams without starting a program.
class TestHooksCommand : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void installStatusUninstallBoth();
    void oneAgentOnly();
    void everyAgentInTheListByItsName_data();
    void everyAgentInTheListByItsName();
    void badArguments_data();
    void badArguments();
    void oneAgentFailingStillInstallsTheOther();
    void unusableTokenInstallsNothing();
    void hookSenderIsCopiedKeptCurrentAndRemoved();
    void statusSaysWhenRunningBridgeRefusesTheToken();
    void hooksFolderIsPrivate_data();
    void hooksFolderIsPrivate();

private:
    // Exit status of runHooksCommand plus everything it wrote to its out and err streams during
    // one call.
    struct Run {
        int status;
        QString out;
        QString err;
    };
    // Builds the options from the fixture fields on every call, so changing m_port or
    // m_builtSender affects only the calls made after it. Both QTextStreams are flushed before the
    // strings are returned, because the streams buffer and the strings could otherwise lack the
    // last lines written.
    Run run(const QStringList& args) {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        HooksCommandOptions options;
        options.homeFolder = m_home;
        options.supportFolder = m_support;
        options.port = m_port;
        options.builtSender = m_builtSender;
        options.out = &outStream;
        options.err = &errStream;
        const int status = runHooksCommand(args, options);
        outStream.flush();
        errStream.flush();
        return {status, out, err};
    }
    // Paths the command is expected to report and edit under the fake home: the Claude Code
    // settings here and the Codex config below.
    QString settings() const { return m_home + QStringLiteral("/.claude/settings.json"); }
    QString config() const { return m_home + QStringLiteral("/.codex/config.toml"); }

    // Held by unique_ptr so init can replace it before each test. Replacing it destroys the
    // previous QTemporaryDir, which removes its folder and everything the last test wrote.
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_home;
    QString m_support;
    QString m_builtSender;
    // Port handed to the command on each run; only the bridge test replaces it, with the port a
    // live server was given.
    quint16 m_port = 7824;
};

// QtTest calls this before every test function and every data row, so each starts with nothing
// installed and no token. The home and support folders are only paths and are not created here;
// badArguments relies on that to prove the command creates neither. m_builtSender names a file
// that is never written, so by default install has no sender to copy.
void TestHooksCommand::init() {
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_home = m_temp->filePath(QStringLiteral("home"));
    m_support = m_temp->filePath(QStringLiteral("data/Quorrel"));
    m_builtSender = m_temp->filePath(QStringLiteral("no-sender-built"));
}

// Walks the full cycle: status, install, status, a second install, uninstall, status. Each output
// is compared in full, including the paths in parentheses.
void TestHooksCommand::installStatusUninstallBoth() {
    const Run before = run({QStringLiteral("status")});
    QCOMPARE(before.status, 0);
    QCOMPARE(before.out,
             QStringLiteral("Claude Code hooks: notInstalled (%1)\nCodex notify hook: notInstalled (%2)\n")
                 .arg(settings(), config()));
    QVERIFY(!QFile::exists(m_support + QStringLiteral("/bridge.token"))); // status creates nothing

    const Run installed = run({QStringLiteral("install")});
    QCOMPARE(installed.status, 0);
    QCOMPARE(installed.err, QString());
    QCOMPARE(installed.out,
             QStringLiteral("Claude Code: hooks installed in %1\n"
                            "Codex: notify hook installed in %2\n"
                            "Claude Code and Codex sessions started from now on will report to Quorrel.\n")
                 .arg(settings(), config()));

    // The token was created the way the app creates it, and the scripts carry it; the config files do not.
    const QByteArray token = readAll(m_support + QStringLiteral("/bridge.token"));
    // 44 is the Base64 length of 32 bytes (11 groups of 4 characters), the same length as the
    // tokens the other tests write themselves.
    QCOMPARE(token.size(), 44);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(m_support + QStringLiteral("/bridge.token")).constData(), &info), 0);
    // Only the ordinary permission bits are compared (mask 0777): read and write for the owner,
    // nothing for group or others.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QVERIFY(readAll(m_support + QStringLiteral("/Hooks/quorrel-claude-permission.sh")).contains(token));
    QVERIFY(readAll(m_support + QStringLiteral("/Hooks/quorrel-codex-event.sh")).contains(token));
    QVERIFY(!readAll(settings()).contains(token));
    QVERIFY(!readAll(config()).contains(token));

    QCOMPARE(run({QStringLiteral("status")}).out,
             QStringLiteral("Claude Code hooks: installed (%1)\nCodex notify hook: installed (%2)\n")
                 .arg(settings(), config()));

    // A second install reuses the token.
    QCOMPARE(run({QStringLiteral("install")}).status, 0);
    // The byte comparison with the first token shows the second install read the existing file
    // rather than writing a new one.
    QCOMPARE(readAll(m_support + QStringLiteral("/bridge.token")), token);

    const Run removed = run({QStringLiteral("uninstall")});
    QCOMPARE(removed.status, 0);
    QCOMPARE(removed.out,
             QStringLiteral(
                 "Claude Code: hooks removed from %1\nCodex: notify hook removed from %2\n"
                 "Claude Code and Codex sessions started from now on will no longer report to Quorrel.\n")
                 .arg(settings(), config()));
    QCOMPARE(run({QStringLiteral("status")}).out,
             QStringLiteral("Claude Code hooks: notInstalled (%1)\nCodex notify hook: notInstalled (%2)\n")
                 .arg(settings(), config()));
}

// Naming one agent limits install to it. The Claude settings file is not even created, and the
// closing sentence names only Codex. Removing claude later leaves Codex installed, as the final
// status shows.
void TestHooksCommand::oneAgentOnly() {
    const Run installed = run({QStringLiteral("install"), QStringLiteral("codex")});
    QCOMPARE(installed.status, 0);
    QCOMPARE(installed.out, QStringLiteral("Codex: notify hook installed in %1\n"
                                           "Codex sessions started from now on will report to Quorrel.\n")
                                .arg(config()));
    QVERIFY(!QFile::exists(settings()));

    QCOMPARE(run({QStringLiteral("install"), QStringLiteral("claude")}).status, 0);
    const Run removed = run({QStringLiteral("uninstall"), QStringLiteral("claude")});
    QCOMPARE(removed.status, 0);
    QVERIFY(removed.out.startsWith(QStringLiteral("Claude Code: hooks removed from ")));
    QCOMPARE(run({QStringLiteral("status")}).out,
             QStringLiteral("Claude Code hooks: notInstalled (%1)\nCodex notify hook: installed (%2)\n")
                 .arg(settings(), config()));
}

// Adds one row per entry of agentIntegrations, named by its commandName. The row stores the
// entry's position, found by pointer difference from the start of the list's data, and the test
// looks the entry up again by that index.
void TestHooksCommand::everyAgentInTheListByItsName_data() {
    QTest::addColumn<int>("index");
    for (const AgentIntegration& integration : agentIntegrations())
        QTest::newRow(integration.commandName) << int(&integration - agentIntegrations().data());
}

// Each agent of the list is installed and removed by its name alone, and status has one line per agent.
void TestHooksCommand::everyAgentInTheListByItsName() {
    QFETCH(int, index);
    const AgentIntegration& chosen = agentIntegrations()[std::size_t(index)];
    const QString name = displayName(chosen.agent);
    const QString command = QLatin1String(chosen.commandName);
    // Splits the status output on newlines, dropping empty parts so the trailing newline adds no
    // empty line to the count.
    const auto statusLines = [&] {
        const Run status = run({QStringLiteral("status")});
        return status.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };

    const Run installed = run({QStringLiteral("install"), command});
    QCOMPARE(installed.status, 0);
    QVERIFY2(installed.out.startsWith(name + QStringLiteral(": ")), qPrintable(installed.out));
    QVERIFY(installed.out.endsWith(
        name + QStringLiteral(" sessions started from now on will report to Quorrel.\n")));
    // Status lines follow the list's order: line i begins with the display name of entry i and a
    // space. Only the chosen agent shows as installed.
    QStringList lines = statusLines();
    QCOMPARE(lines.size(), qsizetype(agentIntegrations().size()));
    for (std::size_t i = 0; i < agentIntegrations().size(); ++i) {
        const AgentKind agent = agentIntegrations()[i].agent;
        QVERIFY2(lines[qsizetype(i)].startsWith(displayName(agent) + QLatin1Char(' ')),
                 qPrintable(lines[qsizetype(i)]));
        const QString expected =
            agent == chosen.agent ? QStringLiteral(": installed (") : QStringLiteral(": notInstalled (");
        QVERIFY2(lines[qsizetype(i)].contains(expected), qPrintable(lines[qsizetype(i)]));
    }

    // After uninstalling the chosen agent, every status line is back to notInstalled, so nothing
    // else was left installed by this row.
    const Run removed = run({QStringLiteral("uninstall"), command});
    QCOMPARE(removed.status, 0);
    QVERIFY2(removed.out.startsWith(name + QStringLiteral(": ")), qPrintable(removed.out));
    lines = statusLines();
    QCOMPARE(lines.size(), qsizetype(agentIntegrations().size()));
    for (const QString& line : lines)
        QVERIFY2(line.contains(QStringLiteral(": notInstalled (")), qPrintable(line));

    // The hooks command's usage and the program's help offer it by that name; the help names the agent.
    const auto offered = [](const QString& usage) {
        // Takes the text between the first "install [" and the next ']' and splits it on '|'. For
        // example, "install [claude|codex]" gives the list claude, codex, which must contain this
        // row's command name.
        const QString opening = QStringLiteral("install [");
        const qsizetype from = usage.indexOf(opening) + opening.size();
        return usage.mid(from, usage.indexOf(QLatin1Char(']'), from) - from).split(QLatin1Char('|'));
    };
    const QString help = CommandLine::usage();
    QVERIFY2(offered(help).contains(command), qPrintable(help));
    // The help action of the hooks command prints a usage that must offer the same name as the
    // program's help.
    QVERIFY2(offered(run({QStringLiteral("help")}).out).contains(command), qPrintable(help));
    // The program's help must also contain "Follows " and the agent's display name.
    QVERIFY2(help.contains(QStringLiteral("Follows ")) && help.contains(name), qPrintable(help));
}

// Argument shapes the command refuses: no action, an unknown action, an unknown agent, an agent
// after status, and more than one agent.
void TestHooksCommand::badArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown action") << QStringList{QStringLiteral("frobnicate")};
    QTest::newRow("unknown agent") << QStringList{QStringLiteral("install"), QStringLiteral("cursor")};
    QTest::newRow("status of one agent") << QStringList{QStringLiteral("status"), QStringLiteral("claude")};
    QTest::newRow("two agents") << QStringList{QStringLiteral("install"), QStringLiteral("claude"),
                                               QStringLiteral("codex")};
}

void TestHooksCommand::badArguments() {
    QFETCH(QStringList, args);
    const Run result = run(args);
    // A refusal is status 2 with nothing on out and the usage on err. Neither the home nor the
    // support folder exists afterwards, so refusing happens before any file is touched.
    QCOMPARE(result.status, 2);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains(QStringLiteral("usage: quorrel hooks")), qPrintable(result.err));
    QVERIFY(!QFile::exists(m_home));
    QVERIFY(!QFile::exists(m_support));
}

// A Codex config that already sets notify makes the Codex step fail, while the Claude step still
// succeeds. Exit status is 1, the closing sentence names only Claude Code, and the config keeps
// its exact bytes.
void TestHooksCommand::oneAgentFailingStillInstallsTheOther() {
    QVERIFY(QDir().mkpath(m_home + QStringLiteral("/.codex")));
    QFile file(config());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("notify = [\"/usr/bin/mine\"]\n");
    file.close();

    const Run result = run({QStringLiteral("install")});
    QCOMPARE(result.status, 1);
    QCOMPARE(result.out, QStringLiteral("Claude Code: hooks installed in %1\n"
                                        "Claude Code sessions started from now on will report to Quorrel.\n")
                             .arg(settings()));
    QVERIFY2(result.err.startsWith(
                 QStringLiteral("Codex: Hook install error: %1 already sets notify").arg(config())),
             qPrintable(result.err));
    QCOMPARE(readAll(config()), QByteArray("notify = [\"/usr/bin/mine\"]\n"));
}

// The token file has the 44-character length of a generated token but is readable by others (owner
// read and write, others read). Install then stops before either agent: status 1, nothing on out,
// and neither settings nor config written.
void TestHooksCommand::unusableTokenInstallsNothing() {
    QVERIFY(QDir().mkpath(m_support));
    const QString tokenPath = m_support + QStringLiteral("/bridge.token");
    QFile file(tokenPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(32, 'a').toBase64());
    file.close();
    QVERIFY(QFile::setPermissions(tokenPath,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

    const Run result = run({QStringLiteral("install")});
    QCOMPARE(result.status, 1);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.startsWith(QStringLiteral("cannot install hooks: ")), qPrintable(result.err));
    QVERIFY(!QFile::exists(settings()));
    QVERIFY(!QFile::exists(config()));
}

void TestHooksCommand::hookSenderIsCopiedKeptCurrentAndRemoved() {
    // What is copied is not run here: any bytes stand for the built program.
    m_builtSender = m_temp->filePath(QStringLiteral("build/quorrel-hook-sender"));
    QVERIFY(QDir().mkpath(m_temp->filePath(QStringLiteral("build"))));
    QVERIFY(writeFile(m_builtSender, "sender, first build", 0755));
    const QString copy = m_support + QStringLiteral("/Hooks/quorrel-hook-sender");
    const QString eventScript = m_support + QStringLiteral("/Hooks/quorrel-claude-event.sh");
    // Three expected status texts: both current, only Claude outdated, and both outdated. The
    // suffix is inserted right after "installed" on each outdated line.
    const QString current =
        QStringLiteral("Claude Code hooks: installed (%1)\nCodex notify hook: installed (%2)\n")
            .arg(settings(), config());
    const QString suffix = QStringLiteral(", hook files need an update (quorrel hooks install)");
    const QString claudeOutdated =
        QStringLiteral("Claude Code hooks: installed%1 (%2)\nCodex notify hook: installed (%3)\n")
            .arg(suffix, settings(), config());
    const QString bothOutdated =
        QStringLiteral("Claude Code hooks: installed%1 (%2)\nCodex notify hook: installed%1 (%3)\n")
            .arg(suffix, settings(), config());

    const QString permissionScript = m_support + QStringLiteral("/Hooks/quorrel-claude-permission.sh");
    const QString codexScript = m_support + QStringLiteral("/Hooks/quorrel-codex-event.sh");
    const QStringList scripts{eventScript, permissionScript, codexScript};
    // Collects the first line of each of the three scripts, that is, their shebang line.
    const auto firstLines = [&] {
        QList<QByteArray> lines;
        for (const QString& script : scripts)
            lines.append(readAll(script).split('\n').front());
        return lines;
    };
    // While the copy exists, each script's shebang runs the copy with --script; without the copy,
    // each starts with #!/bin/sh.
    const QList<QByteArray> runBySender(3, "#!" + QFile::encodeName(copy) + " --script");
    const QList<QByteArray> runBySh(3, "#!/bin/sh");

    QCOMPARE(run({QStringLiteral("install")}).status, 0);
    QCOMPARE(readAll(copy), QByteArray("sender, first build"));
    QCOMPARE(modeOf(copy), mode_t(0700));
    QCOMPARE(run({QStringLiteral("status")}).out, current);
    QCOMPARE(firstLines(), runBySender);

    // A new build, a copy made wider, a script edited: each needs an update, which install brings.
    QVERIFY(writeFile(m_builtSender, "sender, second build", 0755));
    // The new build's bytes differ from the copy, so both agents read as outdated, since both sets
    // of scripts use the sender.
    QCOMPARE(run({QStringLiteral("status")}).out, bothOutdated);
    QCOMPARE(run({QStringLiteral("install")}).status, 0);
    QCOMPARE(readAll(copy), QByteArray("sender, second build"));
    QCOMPARE(run({QStringLiteral("status")}).out, current);

    // Widening the copy to 0755 also counts as outdated, and the next install narrows it back to
    // 0700.
    QCOMPARE(::chmod(QFile::encodeName(copy).constData(), 0755), 0);
    QCOMPARE(run({QStringLiteral("status")}).out, bothOutdated);
    QCOMPARE(run({QStringLiteral("install")}).status, 0);
    QCOMPARE(modeOf(copy), mode_t(0700));
    QCOMPARE(run({QStringLiteral("status")}).out, current);

    // Appending a line to Claude's event script outdates only Claude, and installing claude alone
    // brings it current again.
    QVERIFY(writeFile(eventScript, readAll(eventScript) + "# edited\n", 0700));
    QCOMPARE(run({QStringLiteral("status")}).out, claudeOutdated);
    QCOMPARE(run({QStringLiteral("install"), QStringLiteral("claude")}).status, 0);
    QCOMPARE(run({QStringLiteral("status")}).out, current);

    // The copy stays while one agent still runs the scripts, and goes with the last. The scripts stay for
    // sessions started earlier, and run under sh again, where they fall back to curl without the copy.
    QCOMPARE(run({QStringLiteral("uninstall"), QStringLiteral("claude")}).status, 0);
    QCOMPARE(readAll(copy), QByteArray("sender, second build"));
    QCOMPARE(firstLines(), runBySender);
    const QByteArray eventScriptBefore = readAll(eventScript);
    QCOMPARE(run({QStringLiteral("uninstall"), QStringLiteral("codex")}).status, 0);
    QVERIFY(!QFile::exists(copy));
    QCOMPARE(firstLines(), runBySh);
    // Compares everything after the first newline: the last uninstall changed only the shebang of
    // the event script, not its body.
    QCOMPARE(readAll(eventScript).mid(readAll(eventScript).indexOf('\n')),
             eventScriptBefore.mid(eventScriptBefore.indexOf('\n')));
    for (const QString& script : scripts)
        QCOMPARE(modeOf(script), mode_t(0700));

    // Without a built sender, install leaves no copy of an earlier one: the scripts use curl.
    QCOMPARE(run({QStringLiteral("install")}).status, 0);
    QVERIFY(QFile::exists(copy));
    // Removing the built program makes the installed copy outdated for both agents, and the next
    // install deletes the copy instead of keeping the old build.
    QVERIFY(QFile::remove(m_builtSender));
    QCOMPARE(run({QStringLiteral("status")}).out, bothOutdated);
    QCOMPARE(run({QStringLiteral("install")}).status, 0);
    QVERIFY(!QFile::exists(copy));
    QCOMPARE(run({QStringLiteral("status")}).out, current);
    QCOMPARE(firstLines(), runBySh);
}

// A bridge that kept another token than the file's (an older Quorrel, started before the file was made anew)
// refuses every hook; status says so, and says nothing once it takes the token.
void TestHooksCommand::statusSaysWhenRunningBridgeRefusesTheToken() {
    // The bridge runs on a thread of its own, as in the application: the command waits for its answers.
    QThread services;
    // The router is built with two null arguments and is only needed so a server can be
    // constructed.
    HookRouter router(nullptr, nullptr);
    auto* server = new LocalHTTPServer(&router);
    // The server lives on the services thread. The finished connection deletes it there once the
    // thread's loop ends.
    server->moveToThread(&services);
    connect(&services, &QThread::finished, server, &QObject::deleteLater);
    services.start();
    // Quits and joins the thread on every exit from the test, including an early return from a
    // failed check, so the QThread is never destroyed while still running.
    const auto stopServices = qScopeGuard([&] {
        services.quit();
        services.wait();
    });
    bool listening = false;
    // BlockingQueuedConnection runs start on the server's thread and waits for it, so listening is
    // set before it is read below. Port 0 lets the system choose a free port, which is then read
    // back into m_port.
    QMetaObject::invokeMethod(
        server,
        [&] { listening = server->start(0, QString::fromLatin1(QByteArray(32, 'k').toBase64())).ok(); },
        Qt::BlockingQueuedConnection);
    QVERIFY(listening);
    m_port = server->port();

    // The install creates its own token file. The server keeps the fixed token it was started
    // with, so the next status adds a line saying the running bridge refuses every hook.
    QCOMPARE(run({QStringLiteral("install")}).status, 0);
    const QString tokenPath = m_support + QStringLiteral("/bridge.token");
    const QString hooks =
        QStringLiteral("Claude Code hooks: installed (%1)\nCodex notify hook: installed (%2)\n")
            .arg(settings(), config());
    QCOMPARE(
        run({QStringLiteral("status")}).out,
        hooks + QStringLiteral("Quorrel on 127.0.0.1:%1 does not take the token in %2: it refuses every hook "
                               "until it is restarted\n")
                    .arg(m_port)
                    .arg(tokenPath));

    // The file's token is trimmed before being handed to the server. Once the server holds it,
    // status prints only the two hook lines again.
    const QString token = QString::fromLatin1(readAll(tokenPath)).trimmed();
    QMetaObject::invokeMethod(
        server, [&] { server->setToken(token); }, Qt::BlockingQueuedConnection);
    QCOMPARE(run({QStringLiteral("status")}).out, hooks);
}

void TestHooksCommand::hooksFolderIsPrivate_data() {
    // Every agent event runs the scripts and the sender in the Hooks folder: only its owner may enter it,
    // whoever made it and however.
    QTest::addColumn<QString>("agent");
    QTest::addColumn<int>("mode"); // of the folder before install; -1: no folder
    // Five starting states of the Hooks folder for each agent: absent, 0755, 0777, 0711 and 0700.
    for (const QString& agent : {QStringLiteral("claude"), QStringLiteral("codex")}) {
        const QByteArray prefix = agent.toUtf8() + ": ";
        QTest::newRow(QByteArray(prefix + "new folder").constData()) << agent << -1;
        QTest::newRow(QByteArray(prefix + "0755").constData()) << agent << 0755;
        QTest::newRow(QByteArray(prefix + "0777").constData()) << agent << 0777;
        QTest::newRow(QByteArray(prefix + "0711").constData()) << agent << 0711;
        QTest::newRow(QByteArray(prefix + "0700").constData()) << agent << 0700;
    }
}

// Whatever the folder's earlier mode, install leaves it at 0700. Claude gets two files (the event
// and permission scripts) and Codex one; no sender copy is counted, since m_builtSender is never
// written here.
void TestHooksCommand::hooksFolderIsPrivate() {
    QFETCH(QString, agent);
    QFETCH(int, mode);
    const QString folder = m_support + QStringLiteral("/Hooks");
    if (mode >= 0) {
        QVERIFY(QDir().mkpath(folder));
        // chmod is applied after mkpath because the mode mkpath gives depends on the umask, and
        // each row needs an exact starting mode.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
    }
    const Run installed = run({QStringLiteral("install"), agent});
    QCOMPARE(installed.status, 0);
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), agent == QLatin1String("claude") ? 2 : 1);
}

QTEST_GUILESS_MAIN(TestHooksCommand)
#include "test_hooks_command.moc"
