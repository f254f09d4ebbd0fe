// SPDX-License-Identifier: MIT
#include "app/hooks_command.h"
#include "claude/claude_hook_installer.h"
#include "codex/codex_hook_installer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <sys/stat.h>

using namespace quorrel;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<missing>");
}

} // namespace

class TestHooksCommand : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void installStatusUninstallBoth();
    void oneAgentOnly();
    void badArguments_data();
    void badArguments();
    void oneAgentFailingStillInstallsTheOther();
    void unusableTokenInstallsNothing();

private:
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
        HooksCommandOptions options;
        options.homeFolder = m_home;
        options.supportFolder = m_support;
        options.port = 7824;
        options.out = &outStream;
        options.err = &errStream;
        const int status = runHooksCommand(args, options);
        outStream.flush();
        errStream.flush();
        return {status, out, err};
    }
    QString settings() const { return m_home + QStringLiteral("/.claude/settings.json"); }
    QString config() const { return m_home + QStringLiteral("/.codex/config.toml"); }

    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_home;
    QString m_support;
};

void TestHooksCommand::init() {
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_home = m_temp->filePath(QStringLiteral("home"));
    m_support = m_temp->filePath(QStringLiteral("data/Quorrel"));
}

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
    QCOMPARE(token.size(), 44);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(m_support + QStringLiteral("/bridge.token")).constData(), &info), 0);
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
    QCOMPARE(result.status, 1);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains(QStringLiteral("usage: quorrel hooks")), qPrintable(result.err));
    QVERIFY(!QFile::exists(m_home));
    QVERIFY(!QFile::exists(m_support));
}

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

QTEST_GUILESS_MAIN(TestHooksCommand)
#include "test_hooks_command.moc"
