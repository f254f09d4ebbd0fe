// SPDX-License-Identifier: MIT
#include "base/bridge_wire.h"
#include "claude/hook_script_harness.h"
#include "codex/codex_hook_installer.h"
#include "file_fixtures.h"
#include "hooks/hook_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <toml++/toml.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorrel;
using namespace quorrel::testing;

namespace {

// A short alias for the installer token that the shared test fixtures provide.
const QString& token = installerToken;

// Gives the permission bits, set-id bits included, of path, or mode_t(-1) when stat fails, so a
// mode check on a missing file fails instead of matching.
mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

// The top-level notify of a TOML text as Codex would read it, or "<none>" / "<invalid>".
QStringList topLevelNotify(const QByteArray& text) {
    try {
        // toml::parse throws toml::parse_error on bad input, which is caught below as "<invalid>".
        // An entry of notify that is not a string is shown as "<not text>".
        const toml::table table = toml::parse(std::string_view(text.constData(), size_t(text.size())));
        const toml::array* notify = table["notify"].as_array();
        if (!notify)
            return {QStringLiteral("<none>")};
        QStringList items;
        for (const toml::node& item : *notify)
            items.append(QString::fromStdString(item.value<std::string>().value_or("<not text>")));
        return items;
    } catch (const toml::parse_error&) {
        return {QStringLiteral("<invalid>")};
    }
}

// Throws on invalid TOML, so it is used only on text that is expected to parse.
toml::table parsed(const QByteArray& text) {
    return toml::parse(std::string_view(text.constData(), size_t(text.size())));
}

// A notify payload full of shell metacharacters (quotes, $(...), backticks, a backslash) and a
// multi-byte UTF-8 character. The script must pass it on untouched, and PAYLOAD-MARK lets the log
// checks spot it.
const QByteArray notifyPayload =
    "{\"type\":\"agent-turn-complete\",\"thread-id\":\"t-PAYLOAD-MARK\","
    "\"last-assistant-message\":\"done: \\\"$(id)\\\" `x` 'q' \\\\ \xe2\x9c\x93\"}";

} // namespace

// Checks CodexHookInstaller in a temporary home: where it puts its block in config.toml, what it
// refuses, how uninstall gives the file back, how the notify script posts, and how it survives
// concurrent writes.
class TestCodexHookInstaller : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void installIntoMissingFile();
    void blockGoesBeforeFirstTableHeader_data();
    void blockGoesBeforeFirstTableHeader();
    void existingFileWithoutFinalNewlineIsBackedUpOnce();
    void refusesAndChangesNothing_data();
    void refusesAndChangesNothing();
    void markerNamingAnotherScriptIsLeftAlone();
    void uninstallRemovesOnlyOurLines();
    void lookalikeLinesOfTheUserStay_data();
    void lookalikeLinesOfTheUserStay();
    void uninstallNeverRewritesWhatItCannotParse();
    void scriptPathWithQuoteAndBackslash();
    void notifyScriptPostsPayloadOnStandardInput_data();
    void notifyScriptPostsPayloadOnStandardInput();
    void notifyScriptWithoutPayloadOrListenerSendsNothing_data();
    void notifyScriptWithoutPayloadOrListenerSendsNothing();
    void writeOfAnotherProgramIsNeverLost_data();
    void writeOfAnotherProgramIsNeverLost();

private:
    // The plain installer, with its config and script paths inside the temporary directory.
    CodexHookInstaller installer() const { return CodexHookInstaller(configPath(), scriptPath()); }
    QString configPath() const { return m_temp->filePath(QStringLiteral("home/.codex/config.toml")); }
    QString scriptPath() const {
        return m_temp->filePath(QStringLiteral("data/Quorrel/Hooks/quorrel-codex-event.sh"));
    }
    // The installer for the support folder of `way`, copying `sender` (a recording wrapper of the real one)
    // as the hook sender.
    CodexHookInstaller installerWith(const RecordingProgram& sender, HookWay way = HookWay::sender) const {
        // forFolders derives the config path from the home folder (installIntoMissingFile checks
        // that /h gives /h/.codex/config.toml). setBuiltSender makes it copy the recording wrapper
        // instead of the real sender.
        CodexHookInstaller hooks = CodexHookInstaller::forFolders(m_temp->filePath(QStringLiteral("home")),
                                                                  supportFolderFor(way, m_temp->path()));
        hooks.setBuiltSender(sender.path());
        return hooks;
    }
    // The token file for a way sits in that way's support folder.
    QString tokenFile(HookWay way) const {
        return supportFolderFor(way, m_temp->path()) + QStringLiteral("/bridge.token");
    }
    // Exactly what install adds to a file with LF endings: the marker comment, then a notify array
    // holding only the script path. The token is not in it.
    QByteArray block() const { return "# quorrel-managed\nnotify = [\"" + scriptPath().toUtf8() + "\"]\n"; }

    std::unique_ptr<QTemporaryDir> m_temp;
};

// init runs before every test function, so each one starts from an empty temporary directory.
void TestCodexHookInstaller::init() {
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
}

// The before-edit hook is set through a static call, so it is cleared after each test function or
// it would carry on into the next.
void TestCodexHookInstaller::cleanup() {
    HookFiles::setBeforeEditCheck({});
}

// Installing into a missing file creates it holding only the block, with no backup since there was
// nothing to save. The script gets mode 0700, and the token is kept out of config.toml.
void TestCodexHookInstaller::installIntoMissingFile() {
    const CodexHookInstaller hooks = installer();
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
    const Result<void> installed = hooks.install(token, 7824);
    QVERIFY2(installed.ok(), qPrintable(installed.error().description));
    QCOMPARE(readAll(configPath()), block());
    QVERIFY(!QFile::exists(hooks.backupPath()));
    QCOMPARE(hooks.status(), HookInstallStatus::installed);
    QCOMPARE(modeOf(scriptPath()), mode_t(0700));
    QVERIFY(!readAll(configPath()).contains(token.toUtf8()));
    QCOMPARE(CodexHookInstaller::forFolders(QStringLiteral("/h"), QStringLiteral("/s")).configPath(),
             QStringLiteral("/h/.codex/config.toml"));
}

void TestCodexHookInstaller::blockGoesBeforeFirstTableHeader_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("prefix"); // the text that must come before the block; the rest follows it

    // A file with only top-level keys gets the block at its end.
    QTest::newRow("only keys") << QByteArray("model = \"o3\"\n") << QByteArray("model = \"o3\"\n");
    QTest::newRow("keys, then a table")
        << QByteArray("model = \"o3\"\n[model_providers.mock]\nname = \"m\"\n")
        << QByteArray("model = \"o3\"\n");
    QTest::newRow("starts with a table") << QByteArray("[profiles.x]\nmodel = \"a\"\n") << QByteArray();
    // A comment just above a table stays with that table: the block goes right after the last key
    // line, before the blank line and the comment.
    QTest::newRow("comment kept with its table")
        << QByteArray("model = \"o3\"\n\n# providers\n[model_providers.mock]\nname = \"m\"\n")
        << QByteArray("model = \"o3\"\n");
    // An indented array-of-tables header counts as the first table header too.
    QTest::newRow("indented array of tables")
        << QByteArray("a = 1\n  [[mcp]]\nx = 2\n") << QByteArray("a = 1\n");
    // A line that starts with a bracket inside a multi-line array or a multi-line string is not a
    // header, so the block goes after the whole value.
    QTest::newRow("bracket line inside a multi-line array")
        << QByteArray("matrix = [\n  [1, 2],\n  [3, 4],\n]\n[t]\nk = 1\n")
        << QByteArray("matrix = [\n  [1, 2],\n  [3, 4],\n]\n");
    QTest::newRow("bracket line inside a multi-line string")
        << QByteArray("instructions = \"\"\"\n[not a table]\n# not a comment \"\"\"\n[t]\n")
        << QByteArray("instructions = \"\"\"\n[not a table]\n# not a comment \"\"\"\n");
    // The block goes before [tui], so the missing final newline at the end of the file stays
    // missing.
    QTest::newRow("last part is a table, no final newline")
        << QByteArray("model = \"o3\"\n[tui]\nnotifications = true") << QByteArray("model = \"o3\"\n");
    // A byte order mark stays first, before the block.
    QTest::newRow("byte order mark then a table")
        << QByteArray("\xEF\xBB\xBF[t]\nk = 1\n") << QByteArray("\xEF\xBB\xBF");
    // A notify inside a table is not top level, so it does not block the install, and the block
    // goes before [tui].
    QTest::newRow("notify inside a table is not top level")
        << QByteArray("[tui]\nnotify = [\"x\"]\n") << QByteArray();
    // With CRLF endings the block is written with CRLF too.
    QTest::newRow("CRLF line endings")
        << QByteArray("model = \"o3\"\r\n[t]\r\nk = 1\r\n") << QByteArray("model = \"o3\"\r\n");
    QTest::newRow("CRLF, only keys") << QByteArray("model = \"o3\"\r\nx = 1\r\n")
                                     << QByteArray("model = \"o3\"\r\nx = 1\r\n");
}

// Checks that the block lands right after prefix, that no other setting changes, that the backup
// holds the old file, and that uninstall gives back the exact bytes.
void TestCodexHookInstaller::blockGoesBeforeFirstTableHeader() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, prefix);
    writeFile(configPath(), before);
    const CodexHookInstaller hooks = installer();
    const Result<void> installed = hooks.install(token, 7824);
    QVERIFY2(installed.ok(), qPrintable(installed.error().description));

    const QByteArray after = readAll(configPath());
    // The block's lines end like the file's.
    const bool crlf = before.contains("\r\n");
    QByteArray ours = block();
    if (crlf)
        ours.replace("\n", "\r\n");
    QByteArray expected = prefix + ours + before.mid(prefix.size());
    // When the block is appended to a file whose last line has no newline, a line ending is added
    // first; e.g. "a = 1" becomes "a = 1\n" followed by the block.
    if (prefix == before && !before.isEmpty() && !before.endsWith('\n'))
        expected = before + (crlf ? "\r\n" : "\n") + ours;
    QCOMPARE(after, expected);
    QCOMPARE(topLevelNotify(after), QStringList{scriptPath()});
    // Parsed with notify removed, the new file must equal the old one, so no other setting was
    // touched.
    toml::table withoutNotify = parsed(after);
    withoutNotify.erase("notify");
    QVERIFY(withoutNotify == parsed(before));
    QCOMPARE(readAll(hooks.backupPath()), before);

    // Uninstalling gives the file back as it was.
    QVERIFY(hooks.uninstall().ok());
    QCOMPARE(readAll(configPath()), before);
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
}

void TestCodexHookInstaller::existingFileWithoutFinalNewlineIsBackedUpOnce() {
    // A file with no final newline and mode 0640, to check both the added newline and that the
    // modes are kept.
    const QByteArray before("model = \"o3\"\napproval_policy = \"on-request\"");
    writeFile(configPath(), before, 0640);
    const CodexHookInstaller hooks = installer();
    QVERIFY(hooks.install(token, 7824).ok());
    const QByteArray after = readAll(configPath());
    QCOMPARE(after, before + '\n' + block());
    QCOMPARE(readAll(hooks.backupPath()), before);
    // Both the backup and the rewritten config keep the file's 0640.
    QCOMPARE(modeOf(hooks.backupPath()), mode_t(0640));
    QCOMPARE(modeOf(configPath()), mode_t(0640));

    // Again, with another token and port: neither file changes, the script is rewritten.
    QVERIFY(hooks.install(QStringLiteral("bmV3LXRva2Vu"), 9999).ok());
    QCOMPARE(readAll(configPath()), after);
    QCOMPARE(readAll(hooks.backupPath()), before);
    QVERIFY(readAll(scriptPath()).contains("bmV3LXRva2Vu"));
    QVERIFY(readAll(scriptPath())
                .contains(QByteArray("http://127.0.0.1:9999").append(bridge_wire::codexNotifyRoute)));
    QCOMPARE(modeOf(scriptPath()), mode_t(0700));
}

// reason is a word that the error description must contain.
void TestCodexHookInstaller::refusesAndChangesNothing_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("reason");

    // Adding a second top-level notify would make a duplicate key, so an existing one makes
    // install refuse.
    QTest::newRow("top-level notify")
        << QByteArray("notify = [\"/usr/bin/mine\"]\n[t]\n") << QStringLiteral("notify");
    QTest::newRow("top-level notify after keys")
        << QByteArray("a = 1\nnotify = []\n") << QStringLiteral("notify");
    // A lone 0xE9 byte is not valid UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("model = \"caf\xe9\"\n") << QStringLiteral("UTF-8");
    QTest::newRow("invalid TOML") << QByteArray("model = \n") << QStringLiteral("TOML");
    QTest::newRow("duplicate key") << QByteArray("a = 1\na = 2\n") << QStringLiteral("TOML");
    QTest::newRow("unterminated string") << QByteArray("a = \"\"\"\nx\n") << QStringLiteral("TOML");
}

// A refusal leaves no trace: the config keeps its bytes and mode, and no backup or script is
// written. The error names the config path.
void TestCodexHookInstaller::refusesAndChangesNothing() {
    QFETCH(QByteArray, before);
    QFETCH(QString, reason);
    writeFile(configPath(), before, 0600);
    const CodexHookInstaller hooks = installer();
    const Result<void> installed = hooks.install(token, 7824);
    QVERIFY(!installed.ok());
    QVERIFY2(installed.error().description.contains(reason), qPrintable(installed.error().description));
    QVERIFY2(installed.error().description.contains(configPath()), qPrintable(installed.error().description));
    QCOMPARE(readAll(configPath()), before);
    QCOMPARE(modeOf(configPath()), mode_t(0600));
    QVERIFY(!QFile::exists(hooks.backupPath()));
    QVERIFY(!QFile::exists(scriptPath()));
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
}

void TestCodexHookInstaller::markerNamingAnotherScriptIsLeftAlone() {
    // The marker is followed by a notify for a different script, so it does not count as
    // installed. Install then succeeds without adding anything, which avoids a second notify, and
    // makes no backup.
    const QByteArray before("# quorrel-managed\nnotify = [\"/elsewhere/quorrel-codex-event.sh\"]\n");
    writeFile(configPath(), before);
    const CodexHookInstaller hooks = installer();
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
    QVERIFY(hooks.install(token, 7824).ok());
    QCOMPARE(readAll(configPath()), before);
    QVERIFY(!QFile::exists(hooks.backupPath()));
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
    // Nor does uninstalling take its marker: the block is not this installation's.
    QVERIFY(hooks.uninstall().ok());
    QCOMPARE(readAll(configPath()), before);
}

void TestCodexHookInstaller::uninstallRemovesOnlyOurLines() {
    // Uninstall with no config file succeeds and does not create one.
    const CodexHookInstaller hooks = installer();
    // No file: nothing to do.
    QVERIFY(hooks.uninstall().ok());
    QVERIFY(!QFile::exists(configPath()));

    // The user's notify sits inside [profiles.a], so it is not top level. Uninstall takes out only
    // the block lines and leaves the script and backup on disk.
    const QByteArray user("model = \"o3\"\n[profiles.a]\nnotify = [\"/usr/bin/other\"]\n");
    writeFile(configPath(), user, 0640);
    QVERIFY(hooks.install(token, 7824).ok());
    QCOMPARE(hooks.status(), HookInstallStatus::installed);
    QVERIFY(hooks.uninstall().ok());
    QCOMPARE(readAll(configPath()), user);
    QCOMPARE(modeOf(configPath()), mode_t(0640));
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
    QVERIFY(QFile::exists(scriptPath()));
    QVERIFY(QFile::exists(hooks.backupPath()));
}

void TestCodexHookInstaller::lookalikeLinesOfTheUserStay_data() {
    QTest::addColumn<QByteArray>("before"); // "OURS" stands for the lines of our block
    const QByteArray ours = "OURS";
    // A copy of the block inside a multi-line string is text, not an installation: status stays
    // notInstalled, and uninstall must not remove it.
    QTest::newRow("our lines inside a multi-line basic string")
        << QByteArray("notes = \"\"\"\n" + ours + "keep me\n\"\"\"\nmodel = \"o3\"\n");
    QTest::newRow("our lines inside a multi-line literal string")
        << QByteArray("[tui]\nbanner = \'\'\'\n" + ours + "\'\'\'\n");
    QTest::newRow("the marker word in a comment and a value")
        << QByteArray("# quorrel-managed? not by me\nlabel = \"quorrel-managed\"\n");
    QTest::newRow("CRLF line endings") << QByteArray("model = \"o3\"\r\n\r\n[profiles.a]\r\nkey = 1\r\n");
    // The marker line alone, without our notify line below it, is a comment of the user's.
    QTest::newRow("a lone marker line") << QByteArray("# quorrel-managed\nmodel = \"o3\"\n");
    QTest::newRow("only a marker line") << QByteArray("# quorrel-managed\n");
    QTest::newRow("a marker line above a table")
        << QByteArray("model = \"o3\"\n# quorrel-managed\n[profiles.a]\nkey = 1\n");
    QTest::newRow("a marker line above another notify in a table")
        << QByteArray("# quorrel-managed\n[profiles.a]\nnotify = [\"/usr/bin/other\"]\n");
    QTest::newRow("byte order mark and a lone marker line")
        << QByteArray("\xEF\xBB\xBF# quorrel-managed\nmodel = \"o3\"\n");
}

// The block text placed in the user's lines must not count as installed. After install and
// uninstall the file is back byte for byte, lookalike lines included.
void TestCodexHookInstaller::lookalikeLinesOfTheUserStay() {
    QFETCH(QByteArray, before);
    before.replace("OURS", block());
    writeFile(configPath(), before);
    const CodexHookInstaller hooks = installer();
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
    QVERIFY(hooks.install(token, 7824).ok());
    QCOMPARE(hooks.status(), HookInstallStatus::installed);
    QCOMPARE(topLevelNotify(readAll(configPath())), QStringList{scriptPath()});
    QVERIFY(hooks.uninstall().ok());
    QCOMPARE(readAll(configPath()), before);
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
}

// One file has an unclosed array and the other an invalid UTF-8 byte, each after the marker.
// Uninstall fails with the path in the error and leaves the bytes as they were.
void TestCodexHookInstaller::uninstallNeverRewritesWhatItCannotParse() {
    for (const QByteArray& broken :
         {QByteArray("# quorrel-managed\nnotify = [\n"), QByteArray("# quorrel-managed\n\xff\n")}) {
        writeFile(configPath(), broken);
        const Result<void> removed = installer().uninstall();
        QVERIFY(!removed.ok());
        QVERIFY(removed.error().description.contains(configPath()));
        QCOMPARE(readAll(configPath()), broken);
    }
}

// A script path with a double quote, a backslash and an apostrophe. In the TOML basic string the
// quote and backslash are escaped while the apostrophe stays as it is, and parsing gives back the
// exact path.
void TestCodexHookInstaller::scriptPathWithQuoteAndBackslash() {
    const QString odd = m_temp->filePath(QStringLiteral("da\"ta\\it's/quorrel-codex-event.sh"));
    const CodexHookInstaller hooks(configPath(), odd);
    QVERIFY(hooks.install(token, 7824).ok());
    const QByteArray text = readAll(configPath());
    QVERIFY2(text.contains("da\\\"ta\\\\it's"), text.constData());
    QCOMPARE(topLevelNotify(text), QStringList{odd});
    QCOMPARE(hooks.status(), HookInstallStatus::installed);
    QVERIFY(hooks.uninstall().ok());
    // The config was created by install, so after uninstall it is left empty rather than deleted.
    QCOMPARE(readAll(configPath()), QByteArray());
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
}

void TestCodexHookInstaller::notifyScriptPostsPayloadOnStandardInput_data() {
    QTest::addColumn<HookWay>("way");
    // The three ways the script can post: the sender run directly, the sender run through the
    // shell, and curl as a fallback.
    for (const HookWay way : {HookWay::sender, HookWay::senderThroughShell, HookWay::curlFallback})
        QTest::newRow(wayName(way)) << way;
}

// End to end: a recording server answers 200, a recording curl sits in the bin folder, and a
// recording wrapper stands in for the built sender.
void TestCodexHookInstaller::notifyScriptPostsPayloadOnStandardInput() {
    QFETCH(HookWay, way);
    RecordingServer server;
    QVERIFY(server.listen());
    server.respondWith(200, "{}");
    const auto curl = recordingCurl(m_temp->path());
    QVERIFY(curl->ready());
    const RecordingProgram sender(m_temp->path(), QStringLiteral("quorrel-hook-sender"),
                                  QStringLiteral(QUORREL_HOOK_SENDER));
    QVERIFY(sender.ready());
    // A token with quotes, a backslash and $(e) checks quoting in both the token file and the
    // script.
    const QString odd = QStringLiteral("a'b\"c\\d $(e)");
    const CodexHookInstaller hooks = installerWith(sender, way);
    QVERIFY(writeTokenFile(tokenFile(way), odd));
    QVERIFY(hooks.install(odd, server.port()).ok());
    QVERIFY(selectWay(way, hooks.scriptPath(), hooks.senderCopy().copyPath()));

    ScriptOptions options;
    // CLAUDE_PID is set on purpose; the check below shows that a Codex post does not pass it on as
    // a pid header.
    options.environment.append({QStringLiteral("CLAUDE_PID"), QStringLiteral("4242")});
    // The payload is the script's only argument, as Codex gives it, and standard input is empty.
    const ScriptRun result = runScript(hooks.scriptPath(), {QString::fromUtf8(notifyPayload)}, QByteArray(),
                                       curl->binFolder(), m_temp->filePath(QStringLiteral("home")), options);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());

    // Exactly one request, to the Codex notify route, with the payload byte for byte as its body
    // and the odd token as the bearer.
    QCOMPARE(server.requests().size(), 1);
    const HTTPRequest& request = server.requests().front();
    QCOMPARE(request.path, std::string(bridge_wire::codexNotifyRoute));
    QCOMPARE(request.body, notifyPayload);
    QCOMPARE(request.headers.value("authorization"),
             std::optional<std::string_view>("Bearer " + odd.toStdString()));
    QVERIFY(!request.headers.contains("x-from-curlrc"));
    QVERIFY(!request.headers.contains("x-quorrel-agent-pid")); // Codex posts carry no Claude pid

    // The payload is on the sender's command line (Codex passes it there); the token never is.
    QCOMPARE(sender.invocations(), way == HookWay::curlFallback ? 0 : 1);
    QCOMPARE(curl->invocations(), way == HookWay::curlFallback ? 1 : 0);
    const QByteArray curlLog = curl->log();
    // curl's logged command line never holds the payload, and neither log holds the token or the
    // word Bearer.
    QVERIFY2(!curlLog.contains("PAYLOAD-MARK"), curlLog.constData());
    for (const QByteArray& log : {curlLog, sender.log()})
        QVERIFY2(!log.contains("Bearer") && !log.contains(odd.toUtf8()), log.constData());
}

void TestCodexHookInstaller::notifyScriptWithoutPayloadOrListenerSendsNothing_data() {
    QTest::addColumn<HookWay>("way");
    QTest::addColumn<bool>("withPayload");
    QTest::addColumn<int>("listener"); // 0: none, 1: ours, 2: another user's
    for (const HookWay way : {HookWay::sender, HookWay::senderThroughShell, HookWay::curlFallback}) {
        const QByteArray prefix = QByteArray(wayName(way)) + ": ";
        // Three rows per way: no payload, nothing listening, and a listener run by another user.
        QTest::newRow(QByteArray(prefix + "no payload").constData()) << way << false << 1;
        QTest::newRow(QByteArray(prefix + "no listener").constData()) << way << true << 0;
        QTest::newRow(QByteArray(prefix + "another user's listener").constData()) << way << true << 2;
    }
}

// In each case nothing may be posted: the server gets no connection, curl never runs, and the
// script exits 0 with no output.
void TestCodexHookInstaller::notifyScriptWithoutPayloadOrListenerSendsNothing() {
    QFETCH(HookWay, way);
    QFETCH(bool, withPayload);
    QFETCH(int, listener);
    RecordingServer server;
    QVERIFY(server.listen());
    const auto curl = recordingCurl(m_temp->path());
    QVERIFY(curl->ready());
    const RecordingProgram sender(m_temp->path(), QStringLiteral("quorrel-hook-sender"),
                                  QStringLiteral(QUORREL_HOOK_SENDER));
    QVERIFY(sender.ready());
    const CodexHookInstaller hooks = installerWith(sender, way);
    OtherUsersListener others;
    QString whyNot;
    // Running a listener as another user may not be possible here, so the row is skipped with the
    // reason given.
    if (listener == 2 && !others.start(QString(), &whyNot))
        QSKIP(qPrintable(whyNot));
    QVERIFY(writeTokenFile(tokenFile(way), token));
    // freePort() gives a port with no listener; others.port() is the other user's listener, which
    // must not receive the token.
    QVERIFY(hooks.install(token, listener == 0   ? freePort()
                                 : listener == 2 ? others.port()
                                                 : server.port())
                .ok());
    QVERIFY(selectWay(way, hooks.scriptPath(), hooks.senderCopy().copyPath()));

    const QStringList arguments = withPayload ? QStringList{QString::fromUtf8(notifyPayload)} : QStringList{};
    const ScriptRun result = runScript(hooks.scriptPath(), arguments, QByteArray(), curl->binFolder(),
                                       m_temp->filePath(QStringLiteral("home")));
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(server.connections(), 0);
    QCOMPARE(curl->invocations(), 0);
    // The other user's listener must report 0 when it finishes.
    if (listener == 2)
        QCOMPARE(others.finish(), 0);
}

void TestCodexHookInstaller::writeOfAnotherProgramIsNeverLost_data() {
    QTest::addColumn<bool>("installing"); // else uninstalling
    QTest::addColumn<int>("writes");      // by the other program, one per look before the rename
    QTest::addColumn<bool>("fileAtFirst");
    // editAttempts is how many times the installer tries its edit before giving up.
    const int most = HookFiles::editAttempts;
    QTest::newRow("install, one write") << true << 1 << true;
    QTest::newRow("install, file created meanwhile") << true << 1 << false;
    // With writes one short of the limit the last try goes through; with a write at every try the
    // edit fails.
    QTest::newRow("install, writes until the last try") << true << most - 1 << true;
    QTest::newRow("install, writes at every try") << true << most << true;
    QTest::newRow("uninstall, one write") << false << 1 << true;
    QTest::newRow("uninstall, writes at every try") << false << most << true;
}

void TestCodexHookInstaller::writeOfAnotherProgramIsNeverLost() {
    // Codex (or the user's editor) saves config.toml between the installer's reading and its rename: each
    // save adds a top-level key "saved_<n>", and none may be lost.
    QFETCH(bool, installing);
    QFETCH(int, writes);
    QFETCH(bool, fileAtFirst);
    const CodexHookInstaller hooks = installer();
    // Without a file at first, the first simulated write creates one; readAll gives "<missing>"
    // for a missing file, which the hook treats as empty.
    if (fileAtFirst)
        writeFile(configPath(), "model = \"o3\"\n[tui]\nnotifications = true\n", 0600);
    if (!installing)
        QVERIFY(hooks.install(token, 7824).ok());
    int written = 0;
    // Runs before each try's rename and, up to writes times, saves the file again with a new
    // top-level key saved_n in front, as another program would.
    HookFiles::setBeforeEditCheck([&](const QString& path) {
        QCOMPARE(path, configPath());
        if (written < writes) {
            ++written;
            const QByteArray before = readAll(path);
            writeFile(path,
                      "saved_" + QByteArray::number(written) + " = true\n" +
                          (before == "<missing>" ? "" : before),
                      0600);
        }
    });

    const Result<void> result = installing ? hooks.install(token, 7824) : hooks.uninstall();
    // The hook ran exactly writes times, so each try looked once and the installer stopped at the
    // first clean one.
    QCOMPARE(written, writes);
    const QByteArray after = readAll(configPath());
    const toml::table settings = parsed(after);
    // Every key saved by the other program must survive, whether the edit went through or not.
    for (int n = 1; n <= writes; ++n)
        QVERIFY2(settings.contains("saved_" + std::to_string(n)), after.constData());
    if (fileAtFirst)
        QVERIFY2(settings.contains("model") && settings.contains("tui"), after.constData());
    // The edit succeeds exactly when some try saw no interference, i.e. when writes is below
    // editAttempts.
    const bool done = writes < HookFiles::editAttempts;
    QCOMPARE(result.ok(), done);
    if (!done) {
        // Giving up is reported as EAGAIN, with the config path and the words "another program" in
        // the description.
        QCOMPARE(result.error().code, EAGAIN);
        QVERIFY2(result.error().description.contains(configPath()) &&
                     result.error().description.contains(QStringLiteral("another program")),
                 qPrintable(result.error().description));
    }
    // The block is in place after an install that went through or after an uninstall that gave up;
    // otherwise there is no top-level notify at all.
    const bool ours = installing == done;
    QCOMPARE(hooks.status(), ours ? HookInstallStatus::installed : HookInstallStatus::notInstalled);
    QCOMPARE(topLevelNotify(after), ours ? QStringList{scriptPath()} : QStringList{QStringLiteral("<none>")});
}

// A custom main, because this same program is also started again to act as the other user's
// listener.
int main(int argc, char** argv) {
    // The other user's listener is this program started again.
    if (const int helped = runListenHelperIfAsked(argc, argv); helped >= 0)
        return helped;
    // QTEST_SET_MAIN_SOURCE_PATH records the source folder so that test data can be found relative
    // to it.
    QCoreApplication app(argc, argv);
    TestCodexHookInstaller test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_codex_hook_installer.moc"
