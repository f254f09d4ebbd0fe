// SPDX-License-Identifier: MIT
// Removing the package cannot touch what `quorrel hooks install` wrote into the user's files: the agents keep
// running the hook scripts, and the scripts keep running the sender copy beside them (or curl). With Quorrel
// gone they must leave the agents alone, and `quorrel hooks status` of a later installation must say what
// that installation would write differently. The real sender and /bin/sh run the scripts as the agents run
// them.
#include "app/hooks_command.h"
#include "support/free_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <sys/stat.h>

using namespace quorrel;
using namespace quorrel::testing;

namespace {

bool writeProgram(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Outcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Outcome runToEnd(QProcess& process) {
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

const QByteArray claudePayload = R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"Bash"})";
const QByteArray codexPayload = R"({"type":"agent-turn-complete","thread-id":"t1","turn-id":"u1"})";

} // namespace

class TestHooksAfterPackageRemoval : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void leftHooksExitQuietly_data();
    void leftHooksExitQuietly();
    void laterInstallSaysWhatNeedsAnUpdate_data();
    void laterInstallSaysWhatNeedsAnUpdate();

private:
    QString run(const QStringList& args, int* status = nullptr) {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        HooksCommandOptions options;
        options.homeFolder = m_temp->filePath(QStringLiteral("home"));
        options.supportFolder = m_support;
        options.port = m_port;
        options.builtSender = m_packagedSender;
        options.out = &outStream;
        options.err = &errStream;
        const int result = runHooksCommand(args, options);
        outStream.flush();
        errStream.flush();
        if (status)
            *status = result;
        if (!err.isEmpty())
            qWarning("%s", qPrintable(err));
        return out;
    }
    QString hooks() const { return m_support + QStringLiteral("/Hooks/"); }
    // Each installed script run the way its agent runs it, with nothing listening on the port.
    void verifyEveryScriptExitsQuietly(const QProcessEnvironment& environment);
    void removePackage() { QVERIFY(QDir(m_temp->filePath(QStringLiteral("usr"))).removeRecursively()); }

    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_support;
    // Where the package put the sender (the program finds it there relative to itself).
    QString m_packagedSender;
    quint16 m_port = 0;
};

void TestHooksAfterPackageRemoval::init() {
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_support = m_temp->filePath(QStringLiteral("data/Quorrel"));
    m_packagedSender = m_temp->filePath(QStringLiteral("usr/libexec/quorrel/quorrel-hook-sender"));
    QVERIFY(writeProgram(m_packagedSender, readAll(QStringLiteral(QUORREL_HOOK_SENDER))));
    m_port = freePort();
    QVERIFY(m_port != 0);
}

void TestHooksAfterPackageRemoval::verifyEveryScriptExitsQuietly(const QProcessEnvironment& environment) {
    for (const char* name : {"quorrel-claude-event.sh", "quorrel-claude-permission.sh"}) {
        // Claude Code runs the settings' command through the shell, the event on standard input.
        QProcess claude;
        claude.setProcessEnvironment(environment);
        claude.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QLatin1Char('\'') + hooks() + QLatin1String(name) + QLatin1Char('\'')});
        QVERIFY(claude.waitForStarted());
        claude.write(claudePayload);
        claude.closeWriteChannel();
        const Outcome outcome = runToEnd(claude);
        QVERIFY2(outcome.status == 0, name);
        QVERIFY2(outcome.out.isEmpty(), outcome.out.constData());
        QVERIFY2(outcome.err.isEmpty(), outcome.err.constData());
    }
    // Codex runs the notify program itself, the event as its last argument.
    QProcess codex;
    codex.setProcessEnvironment(environment);
    codex.start(hooks() + QStringLiteral("quorrel-codex-event.sh"), {QString::fromUtf8(codexPayload)});
    QVERIFY(codex.waitForStarted());
    const Outcome outcome = runToEnd(codex);
    QCOMPARE(outcome.status, 0);
    QVERIFY2(outcome.out.isEmpty(), outcome.out.constData());
    QVERIFY2(outcome.err.isEmpty(), outcome.err.constData());
}

void TestHooksAfterPackageRemoval::leftHooksExitQuietly_data() {
    QTest::addColumn<bool>("senderPackaged");
    QTest::addColumn<bool>("curlOnPath");
    // What every installation of the package leaves: scripts whose first line runs the sender copy.
    QTest::newRow("scripts run the sender copy") << true << true;
    // Hooks installed by a Quorrel without a sender run under /bin/sh and post with curl...
    QTest::newRow("scripts post with curl") << false << true;
    // ...and find neither where curl is not installed.
    QTest::newRow("scripts find neither sender nor curl") << false << false;
}

void TestHooksAfterPackageRemoval::leftHooksExitQuietly() {
    QFETCH(bool, senderPackaged);
    QFETCH(bool, curlOnPath);
    if (!senderPackaged)
        QVERIFY(QFile::remove(m_packagedSender));
    int status = -1;
    run({QStringLiteral("install")}, &status);
    QCOMPARE(status, 0);
    const QByteArray firstLine =
        readAll(hooks() + QStringLiteral("quorrel-claude-event.sh")).split('\n').front();
    QCOMPARE(firstLine, senderPackaged ? "#!" + QFile::encodeName(hooks()) + "quorrel-hook-sender --script"
                                       : QByteArray("#!/bin/sh"));

    removePackage();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!curlOnPath) {
        // A PATH with the shell's tools but no curl.
        const QString bin = m_temp->filePath(QStringLiteral("bin-without-curl"));
        QVERIFY(QDir().mkpath(bin));
        for (const char* tool : {"awk", "cat", "mawk"}) {
            const QString found = QStandardPaths::findExecutable(QLatin1String(tool));
            if (!found.isEmpty())
                QVERIFY(QFile::link(found, bin + QLatin1Char('/') + QLatin1String(tool)));
        }
        environment.insert(QStringLiteral("PATH"), bin);
    }
    verifyEveryScriptExitsQuietly(environment);
}

void TestHooksAfterPackageRemoval::laterInstallSaysWhatNeedsAnUpdate_data() {
    QTest::addColumn<QByteArray>("laterSenderTail");
    QTest::addColumn<bool>("needsUpdate");
    // The same version again: its sender is the one the hooks already run.
    QTest::newRow("same version") << QByteArray() << false;
    // Another build of the sender (bytes past the end of the program change nothing of what it runs).
    QTest::newRow("another version") << QByteArray("\nanother build\n") << true;
}

void TestHooksAfterPackageRemoval::laterInstallSaysWhatNeedsAnUpdate() {
    QFETCH(QByteArray, laterSenderTail);
    QFETCH(bool, needsUpdate);
    const QByteArray sender = readAll(m_packagedSender);
    int status = -1;
    run({QStringLiteral("install")}, &status);
    QCOMPARE(status, 0);
    removePackage();

    QVERIFY(writeProgram(m_packagedSender, sender + laterSenderTail));
    const QString settings = m_temp->filePath(QStringLiteral("home/.claude/settings.json"));
    const QString config = m_temp->filePath(QStringLiteral("home/.codex/config.toml"));
    const QString update =
        needsUpdate ? QStringLiteral(", hook files need an update (quorrel hooks install)") : QString();
    QCOMPARE(run({QStringLiteral("status")}),
             QStringLiteral("Claude Code hooks: installed%1 (%2)\nCodex notify hook: installed%1 (%3)\n")
                 .arg(update, settings, config));

    run({QStringLiteral("install")}, &status);
    QCOMPARE(status, 0);
    QCOMPARE(readAll(hooks() + QStringLiteral("quorrel-hook-sender")), sender + laterSenderTail);
    QCOMPARE(run({QStringLiteral("status")}),
             QStringLiteral("Claude Code hooks: installed (%1)\nCodex notify hook: installed (%2)\n")
                 .arg(settings, config));
    verifyEveryScriptExitsQuietly(QProcessEnvironment::systemEnvironment());
}

QTEST_GUILESS_MAIN(TestHooksAfterPackageRemoval)
#include "test_hooks_after_package_removal.moc"
