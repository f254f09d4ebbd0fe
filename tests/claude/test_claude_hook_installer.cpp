// SPDX-License-Identifier: MIT
// Over 400 lines: one test program per class; every case works on the same temporary settings file fixture.
#include "base/bridge_wire.h"
#include "claude/claude_hook_installer.h"
#include "file_fixtures.h"
#include "hooks/hook_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorrel;
using namespace quorrel::testing;
using nlohmann::json;

// nlohmann::json converts to too many things for QCOMPARE; compare the compact texts, which also read well.
#define COMPARE_JSON(actual, expected)                                                                       \
    QCOMPARE(QString::fromStdString(json(actual).dump()), QString::fromStdString(json(expected).dump()))

namespace {

// Every case installs with this shared token from the file fixtures, so checks for where it
// appears can use the same text.
const QString& token = installerToken;

// The struct is zero-initialised and the return value of ::stat is ignored. A missing file
// therefore reports mode 0, and a mode comparison against 0700 or 0600 then fails instead of
// reading garbage.
struct stat statOf(const QString& path) {
    struct stat info {};
    info.st_mode = 0;
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

// With allow_exceptions set to false, invalid text yields a discarded value instead of throwing,
// so a test checks the result rather than aborting on bad settings.
json parse(const QByteArray& bytes) {
    return json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

// One groups array per event name, e.g. {"Stop": 1, "PermissionRequest": 1}: how many groups each array
// holds.
QMap<QString, int> groupCounts(const json& root) {
    // at() throws when there is no "hooks" key, so this is called only on files the installer has
    // written.
    QMap<QString, int> counts;
    for (const auto& [event, groups] : root.at("hooks").items())
        counts.insert(QString::fromStdString(event), int(groups.size()));
    return counts;
}

// Builds one command hook in the shape the installer writes. The "quorrel" key is added only when
// a marker is given, so the same helper builds unmarked user groups and the groups expected from
// the installer.
json commandGroup(const QString& command, const char* marker = nullptr) {
    json group{{"hooks", json::array({json{{"type", "command"}, {"command", command.toStdString()}}})}};
    if (marker)
        group["quorrel"] = marker;
    return group;
}

// What another program does to the settings file between an edit's reading it and its look before the
// rename: adds the permission rule "Bash(rule-<n>)", rewriting the file in place as Claude Code does, or
// replacing it through a rename as careful writers do. Returns the new text.
QByteArray addRule(const QString& path, int n, bool byRename, bool stopHalfway = false) {
    QFile file(path);
    json root = json::object();
    if (file.open(QIODevice::ReadOnly)) {
        root = parse(file.readAll());
        file.close();
    }
    // operator[] creates missing keys as null, and push_back turns a null into an array, so a file
    // with no permissions section still gains the rule. Rule numbers rise by one per call,
    // matching what rules() rebuilds.
    root["permissions"]["allow"].push_back("Bash(rule-" + std::to_string(n) + ")");
    const QByteArray text = QByteArray::fromStdString(root.dump(2));
    if (!byRename) {
        // Caught halfway: the file is truncated and only part of the text is in.
        writeFile(path, stopHalfway ? text.left(text.size() / 2) : text, 0600);
        return text;
    }
    // The temporary file sits beside the target so the rename stays within one filesystem and
    // swaps the whole file in one step.
    const QString temporary = path + QStringLiteral(".writer");
    writeFile(temporary, text, 0600);
    ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData());
    return text;
}

// The allow list expected after `count` writes: "Bash(rule-1)" up to "Bash(rule-<count>)", or an
// empty array when count is 0.
json rules(int count) {
    json allow = json::array();
    for (int n = 1; n <= count; ++n)
        allow.push_back("Bash(rule-" + std::to_string(n) + ")");
    return allow;
}

} // namespace

// init gives each case a fresh temporary home and support folder. cleanup clears the edit check so
// that a callback capturing a finished case's locals by reference is never called again.
class TestClaudeHookInstaller : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void installIntoMissingSettingsFile();
    void installKeepsOtherKeysAndHooksAndBacksUpOnce();
    void installKeepsModeAndOwner();
    void permissionGroupRunsPrivateScript();
    void recognisesGroupsWhoseMarkerWasStripped();
    void status_data();
    void status();
    void unparsableSettingsAreNeverRewritten_data();
    void unparsableSettingsAreNeverRewritten();
    void uninstallRemovesExactlyOurGroups();
    void settingsThatCannotBeKeptWholeAreRefused_data();
    void settingsThatCannotBeKeptWholeAreRefused();
    void installKeepsTheUsersKeyOrderAndNumbers();
    void uninstallWithoutHooksOrFileChangesNothing();
    void scriptPathWithSingleQuoteIsOneShellWord();
    void tokenThatCannotTravelInAHeaderIsRefused();
    void uninstallGivesBackWhatTheUserHad_data();
    void uninstallGivesBackWhatTheUserHad();
    void writeOfAnotherProgramIsNeverLost_data();
    void writeOfAnotherProgramIsNeverLost();
    void ownerThatCannotBeGivenIsNamed_data();
    void ownerThatCannotBeGivenIsNamed();

private:
    // Builds the installer from the home and support folders; settingsPath() gives the location
    // the tests expect it to use inside that home.
    ClaudeHookInstaller installer() const { return ClaudeHookInstaller::forFolders(m_home, m_support); }
    QString settingsPath() const { return m_home + QStringLiteral("/.claude/settings.json"); }

    // Held by pointer so each init can replace it; the old directory and everything in it are
    // removed when it is destroyed.
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_home;
    QString m_support;
};

void TestClaudeHookInstaller::init() {
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    // Neither folder is created here, so cases that never call writeFile start with no settings
    // file and no scripts.
    m_home = m_temp->filePath(QStringLiteral("home"));
    m_support = m_temp->filePath(QStringLiteral("data/Quorrel"));
}

void TestClaudeHookInstaller::cleanup() {
    // An empty function removes the callback set by writeOfAnotherProgramIsNeverLost.
    HookFiles::setBeforeEditCheck({});
}

// With no settings file the status is notInstalled. Install then creates a file whose only key is
// "hooks": one marked group for each command event plus one PermissionRequest group. No backup is
// made, because there was nothing to back up.
void TestClaudeHookInstaller::installIntoMissingSettingsFile() {
    const ClaudeHookInstaller hooks = installer();
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
    const Result<void> installed = hooks.install(token, 7824);
    QVERIFY2(installed.ok(), qPrintable(installed.error().description));

    const QByteArray bytes = readAll(settingsPath());
    const json root = parse(bytes);
    QVERIFY(root.is_object());
    QCOMPARE(root.size(), size_t(1));
    QMap<QString, int> expected;
    for (const QString& event : ClaudeHookInstaller::commandEvents())
        expected.insert(event, 1);
    expected.insert(QStringLiteral("PermissionRequest"), 1);
    QCOMPARE(groupCounts(root), expected);
    for (const QString& event : ClaudeHookInstaller::commandEvents()) {
        const json& group = root["hooks"][event.toStdString()][0];
        // The script path is wrapped in single quotes so the shell reads it as one word;
        // scriptPathWithSingleQuoteIsOneShellWord checks this with awkward paths.
        COMPARE_JSON(group, commandGroup(QLatin1Char('\'') + hooks.scriptPath() + QLatin1Char('\''),
                                         "quorrel-managed"));
    }
    QVERIFY(!QFile::exists(hooks.backupPath()));
    QCOMPARE(hooks.status(), HookInstallStatus::installed);

    // Indented with sorted keys, as people read it; and the token is nowhere in the file.
    QCOMPARE(bytes, QByteArray::fromStdString(root.dump(2) + '\n'));
    // The token lives only in the scripts, checked in permissionGroupRunsPrivateScript, and not in
    // the settings file.
    QVERIFY(!bytes.contains(token.toUtf8()));

    for (const QString& script : {hooks.scriptPath(), hooks.permissionScriptPath()}) {
        // The 07777 mask drops the file-type bits, keeping the permission bits plus setuid, setgid
        // and sticky, so a script with any extra bit also fails.
        QCOMPARE(statOf(script).st_mode & 07777, mode_t(0700));
        QVERIFY(readAll(script).startsWith("#!/bin/sh\n"));
    }
}

void TestClaudeHookInstaller::installKeepsOtherKeysAndHooksAndBacksUpOnce() {
    // The user's settings include other keys, a user Stop group, a PreToolUse group with a
    // matcher, and an event whose value is a string rather than a list.
    const json user{
        {"model", "opus"},
        {"env", {{"A", "1"}}},
        {"hooks",
         {{"Stop", json::array({commandGroup(QStringLiteral("notify-send done"))})},
          {"PreToolUse",
           json::array({json{{"matcher", "Bash"},
                             {"hooks", json::array({json{{"type", "command"}, {"command", "audit"}}})}}})},
          {"CustomEvent", "left alone"}}}};
    const QByteArray original = QByteArray::fromStdString(user.dump()); // compact: differs from what we write
    writeFile(settingsPath(), original, 0640);

    const ClaudeHookInstaller hooks = installer();
    QVERIFY(hooks.install(token, 7824).ok());
    // The backup is byte-for-byte the file as it was before install, and it keeps that file's 0640
    // mode.
    QCOMPARE(readAll(hooks.backupPath()), original);
    QCOMPARE(statOf(hooks.backupPath()).st_mode & 07777, mode_t(0640));

    // A second install (another port) replaces our groups, never duplicates them, and leaves the backup.
    QVERIFY(hooks.install(token, 9999).ok());
    // Still the original after the second install, so the backup is written once and never
    // overwritten with a file that already holds our groups.
    QCOMPARE(readAll(hooks.backupPath()), original);

    const json root = parse(readAll(settingsPath()));
    COMPARE_JSON(root["model"], user["model"]);
    COMPARE_JSON(root["env"], user["env"]);
    COMPARE_JSON(root["hooks"]["CustomEvent"], user["hooks"]["CustomEvent"]);
    QCOMPARE(root["hooks"]["Stop"].size(), size_t(2));
    // The user's group stays first and ours is appended after it, so each shared list has two
    // entries.
    COMPARE_JSON(root["hooks"]["Stop"][0], user["hooks"]["Stop"][0]);
    QCOMPARE(root["hooks"]["PreToolUse"].size(), size_t(2));
    COMPARE_JSON(root["hooks"]["PreToolUse"][0], user["hooks"]["PreToolUse"][0]);
    QCOMPARE(root["hooks"]["PermissionRequest"].size(), size_t(1));
    QCOMPARE(hooks.status(), HookInstallStatus::installed);
    // The event script is rewritten on every install: it names the new port, and the old port no
    // longer appears anywhere in it.
    QVERIFY(readAll(hooks.scriptPath())
                .contains(QByteArray("http://127.0.0.1:9999").append(bridge_wire::claudeEventRoute)));
    QVERIFY(!readAll(hooks.scriptPath()).contains("7824"));
}

// Install keeps the mode of the file it rewrites: 0600 stays 0600, and after a chmod to 0664 a
// reinstall keeps 0664 instead of falling back to a default.
void TestClaudeHookInstaller::installKeepsModeAndOwner() {
    writeFile(settingsPath(), "{}", 0600);
    const ClaudeHookInstaller hooks = installer();
    QVERIFY(hooks.install(token, 7824).ok());
    QCOMPARE(statOf(settingsPath()).st_mode & 07777, mode_t(0600));

    QVERIFY(hooks.uninstall().ok());
    QCOMPARE(::chmod(QFile::encodeName(settingsPath()).constData(), 0664), 0);
    QVERIFY(hooks.install(token, 7824).ok());
    QCOMPARE(statOf(settingsPath()).st_mode & 07777, mode_t(0664));

    // Only root can give a file to another uid, so the ownership half is skipped for other users.
    if (::geteuid() != 0)
        QSKIP("keeping another owner needs root");
    const uid_t nobody = 65534;
    QCOMPARE(::chown(QFile::encodeName(settingsPath()).constData(), nobody, nobody), 0);
    QVERIFY(hooks.uninstall().ok());
    QCOMPARE(statOf(settingsPath()).st_uid, nobody);
    // st_gid has type gid_t, and QCOMPARE needs both sides to have the same type.
    QCOMPARE(statOf(settingsPath()).st_gid, gid_t(nobody));
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
}

// The permission group matches every tool and carries an integer timeout of 300. Its script posts
// to the permission route on the given port, and its --max-time 295 stays below that timeout.
void TestClaudeHookInstaller::permissionGroupRunsPrivateScript() {
    const ClaudeHookInstaller hooks = installer();
    QVERIFY(hooks.install(token, 7824).ok());
    const json root = parse(readAll(settingsPath()));
    const json expected{
        {"quorrel", "quorrel-managed"},
        {"matcher", "*"},
        {"hooks", json::array({json{{"type", "command"},
                                    {"command", "'" + hooks.permissionScriptPath().toStdString() + "'"},
                                    {"timeout", 300}}})}};
    COMPARE_JSON(root["hooks"]["PermissionRequest"], json::array({expected}));
    // Requires the timeout to be written as an integer and not as the float 300.0.
    QVERIFY(root["hooks"]["PermissionRequest"][0]["hooks"][0]["timeout"].is_number_integer());
    const QByteArray script = readAll(hooks.permissionScriptPath());
    QVERIFY(script.contains(QByteArray("http://127.0.0.1:7824").append(bridge_wire::claudePermissionRoute)));
    QVERIFY(script.contains("--max-time 295"));
    QVERIFY(script.contains(token.toUtf8()));
}

// Groups are still recognised by their command path after the markers are removed. A reinstall
// replaces them, leaving one marked group per event, and uninstall removes them all, leaving an
// empty object with no "hooks" key.
void TestClaudeHookInstaller::recognisesGroupsWhoseMarkerWasStripped() {
    const ClaudeHookInstaller hooks = installer();
    QVERIFY(hooks.install(token, 7824).ok());
    // What Claude Code is reported to do when it rewrites the file: unknown keys of hook groups are dropped.
    json root = parse(readAll(settingsPath()));
    for (auto& [event, groups] : root["hooks"].items()) {
        for (json& group : groups)
            group.erase("quorrel");
    }
    writeFile(settingsPath(), QByteArray::fromStdString(root.dump(2)));
    QCOMPARE(hooks.status(), HookInstallStatus::installed);

    QVERIFY(hooks.install(token, 7824).ok());
    const json reinstalled = parse(readAll(settingsPath()));
    for (const auto& [event, groups] : reinstalled["hooks"].items()) {
        QCOMPARE(groups.size(), size_t(1));
        COMPARE_JSON(groups[0]["quorrel"], json("quorrel-managed"));
    }

    writeFile(settingsPath(), QByteArray::fromStdString(root.dump(2)));
    QVERIFY(hooks.uninstall().ok());
    COMPARE_JSON(parse(readAll(settingsPath())), json::object());
}

void TestClaudeHookInstaller::status_data() {
    QTest::addColumn<QByteArray>("settings"); // "<none>": no file
    QTest::addColumn<HookInstallStatus>("expected");

    // The same quoted event script path that status() gives its installer, so groups built with it
    // count as ours.
    const QString quoted = QStringLiteral("'/s/Hooks/quorrel-claude-event.sh'");
    // Our groups get event names E0, E1 and so on, so rows depend only on how many of our groups
    // exist, marked or not. Nine count as installed, while eight or one count as partial.
    auto file = [&](int marked, int stripped, const char* otherMarker = nullptr) {
        json events = json::object();
        for (int i = 0; i < marked + stripped; ++i) {
            const char* marker = i < marked ? "quorrel-managed" : nullptr;
            events["E" + std::to_string(i)] = json::array({commandGroup(quoted, marker)});
        }
        if (otherMarker)
            events["Stop"] = json::array({commandGroup(QStringLiteral("/usr/bin/other"), otherMarker)});
        return QByteArray::fromStdString(json{{"hooks", events}}.dump());
    };
    QTest::newRow("no file") << QByteArray("<none>") << HookInstallStatus::notInstalled;
    QTest::newRow("not JSON") << QByteArray("{\"hooks\":") << HookInstallStatus::notInstalled;
    QTest::newRow("top level array") << QByteArray("[]") << HookInstallStatus::notInstalled;
    QTest::newRow("no hooks") << QByteArray("{\"model\":\"x\"}") << HookInstallStatus::notInstalled;
    QTest::newRow("hooks not an object") << QByteArray("{\"hooks\":[1]}") << HookInstallStatus::notInstalled;
    QTest::newRow("nine marked") << file(9, 0) << HookInstallStatus::installed;
    QTest::newRow("one deleted by hand") << file(8, 0) << HookInstallStatus::partiallyInstalled;
    QTest::newRow("one") << file(1, 0) << HookInstallStatus::partiallyInstalled;
    QTest::newRow("markers stripped") << file(0, 9) << HookInstallStatus::installed;
    QTest::newRow("some stripped") << file(4, 5) << HookInstallStatus::installed;
    QTest::newRow("other marker text") << file(0, 0, "someone-else") << HookInstallStatus::notInstalled;
    // The permission script path without quotes is still recognised as ours, and the file then
    // counts as partially installed.
    QTest::newRow("bare script path")
        << QByteArray::fromStdString(json{
               {"hooks",
                {{"Stop",
                  json::array({commandGroup(QStringLiteral("/s/Hooks/quorrel-claude-permission.sh"))})}}}}
                                         .dump())
        << HookInstallStatus::partiallyInstalled;
    // A group whose command list mixes our path with another command is not counted as ours.
    QTest::newRow("our path among two hooks")
        << QByteArray::fromStdString(json{
               {"hooks",
                {{"Stop", json::array({json{{"hooks", json::array({json{{"command", quoted.toStdString()}},
                                                                   json{{"command", "other"}}})}}})}}}}
                                         .dump())
        << HookInstallStatus::notInstalled;
    // A marker that is a number rather than the marker text does not make a group ours.
    QTest::newRow("marker as a number") << QByteArray("{\"hooks\":{\"Stop\":[{\"quorrel\":1,\"hooks\":[]}]}}")
                                        << HookInstallStatus::notInstalled;
    // A non-object entry in the list makes the whole file count as not installed, even though the
    // entry before it carries our marker.
    QTest::newRow("array with a non-object")
        << QByteArray("{\"hooks\":{\"Stop\":[{\"quorrel\":\"quorrel-managed\"},3]}}")
        << HookInstallStatus::notInstalled;
    // The permission group of an older Quorrel covered AskUserQuestion only: it needs the update.
    const auto withPermission = [&](json matcher) {
        // Eight event groups plus this permission group make the full set; only the matcher varies
        // between the three rows below.
        json root = json::parse(file(8, 0).toStdString());
        json group =
            commandGroup(QStringLiteral("'/s/Hooks/quorrel-claude-permission.sh'"), "quorrel-managed");
        if (!matcher.is_null())
            group["matcher"] = matcher;
        root["hooks"]["PermissionRequest"] = json::array({group});
        return QByteArray::fromStdString(root.dump());
    };
    QTest::newRow("every prompt") << withPermission("*") << HookInstallStatus::installed;
    QTest::newRow("AskUserQuestion only")
        << withPermission("AskUserQuestion") << HookInstallStatus::partiallyInstalled;
    QTest::newRow("permission group without matcher (every tool)")
        << withPermission(nullptr) << HookInstallStatus::installed;
}

void TestClaudeHookInstaller::status() {
    QFETCH(QByteArray, settings);
    QFETCH(HookInstallStatus, expected);
    // Built from explicit paths (settings file, event script, permission script) instead of
    // folders, so the quoted paths in the rows match exactly.
    const ClaudeHookInstaller hooks(m_temp->filePath(QStringLiteral("settings.json")),
                                    QStringLiteral("/s/Hooks/quorrel-claude-event.sh"),
                                    QStringLiteral("/s/Hooks/quorrel-claude-permission.sh"));
    if (settings != "<none>")
        writeFile(hooks.settingsPath(), settings);
    QCOMPARE(hooks.status(), expected);
}

// Text that parses but is not an object fails install with fileReadCorruptFile, while uninstall
// still succeeds. Text that does not parse at all fails with invalidData, and then uninstall fails
// too.
void TestClaudeHookInstaller::unparsableSettingsAreNeverRewritten_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("installError");
    QTest::addColumn<bool>("uninstallFails");

    QTest::newRow("top level array") << QByteArray("[{\"hooks\":{}}]") << int(Error::fileReadCorruptFile)
                                     << false;
    QTest::newRow("top level string") << QByteArray("\"x\"") << int(Error::fileReadCorruptFile) << false;
    QTest::newRow("truncated") << QByteArray("{\"hooks\": {\"Stop\": [") << int(Error::invalidData) << true;
    // A line comment is not JSON, so the file is refused rather than having its comment stripped.
    QTest::newRow("comment") << QByteArray("// mine\n{}") << int(Error::invalidData) << true;
    QTest::newRow("empty") << QByteArray("") << int(Error::invalidData) << true;
    QTest::newRow("invalid UTF-8") << QByteArray("{\"a\":\"\xff\"}") << int(Error::invalidData) << true;
}

void TestClaudeHookInstaller::unparsableSettingsAreNeverRewritten() {
    QFETCH(QByteArray, settings);
    QFETCH(int, installError);
    QFETCH(bool, uninstallFails);
    writeFile(settingsPath(), settings, 0640);
    const ClaudeHookInstaller hooks = installer();

    const Result<void> installed = hooks.install(token, 7824);
    QVERIFY(!installed.ok());
    QCOMPARE(installed.error().code, installError);
    QVERIFY2(installed.error().description.contains(settingsPath()),
             qPrintable(installed.error().description));
    // After a refused install, the file's bytes, absence of a backup and mode are all checked, so
    // nothing about the file changed.
    QCOMPARE(readAll(settingsPath()), settings);
    QVERIFY(!QFile::exists(hooks.backupPath()));
    QVERIFY(QFile::exists(hooks.scriptPath())); // written before the settings file is read

    QCOMPARE(hooks.uninstall().ok(), !uninstallFails);
    QCOMPARE(readAll(settingsPath()), settings);
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
    QCOMPARE(statOf(settingsPath()).st_mode & 07777, mode_t(0640));
}

void TestClaudeHookInstaller::uninstallRemovesExactlyOurGroups() {
    // A group with someone else's marker, a plain user Stop group, and an event whose value is a
    // number are all things uninstall has to leave alone.
    const json foreign = commandGroup(QStringLiteral("/usr/bin/other"), "someone-else");
    const json userStop = commandGroup(QStringLiteral("notify-send done"));
    writeFile(settingsPath(),
              QByteArray::fromStdString(json{
                  {"hooks",
                   {{"Stop", json::array({userStop})}, {"PreToolUse", json::array({foreign})}, {"Odd", 5}}},
                  {"theme", "dark"}}.dump()));
    const ClaudeHookInstaller hooks = installer();
    QVERIFY(hooks.install(token, 7824).ok());
    // Our group is appended beside the foreign group in the same PreToolUse list.
    QCOMPARE(parse(readAll(settingsPath()))["hooks"]["PreToolUse"].size(), size_t(2));

    // One of ours deleted by hand first: partially installed, and uninstall still removes the rest.
    json root = parse(readAll(settingsPath()));
    // Emptying one of our lists by hand leaves the set incomplete, so the status drops to partial.
    root["hooks"]["SessionEnd"] = json::array();
    writeFile(settingsPath(), QByteArray::fromStdString(root.dump(2)));
    QCOMPARE(hooks.status(), HookInstallStatus::partiallyInstalled);

    QVERIFY(hooks.uninstall().ok());
    const json after = parse(readAll(settingsPath()));
    COMPARE_JSON(after["theme"], json("dark"));
    COMPARE_JSON(after["hooks"]["Stop"], json::array({userStop}));
    COMPARE_JSON(after["hooks"]["PreToolUse"], json::array({foreign}));
    COMPARE_JSON(after["hooks"]["Odd"], json(5));
    // Lists that held only our groups are gone; the one the user had emptied stays.
    for (const char* event : {"SessionStart", "UserPromptSubmit", "PermissionRequest"})
        QVERIFY2(!after["hooks"].contains(event), event);
    COMPARE_JSON(after["hooks"]["SessionEnd"], json::array());
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
    // Uninstall leaves both the scripts and the backup on disk.
    QVERIFY(QFile::exists(hooks.scriptPath()));
    QVERIFY(QFile::exists(hooks.backupPath()));
}

// Each row holds something the file could not be written back with intact: a non-group entry, a
// list replaced by an object or string, "hooks" that is not an object, a duplicated key, an
// integer wider than 64 bits, or very deep nesting. The reason column is text the error
// description must contain.
void TestClaudeHookInstaller::settingsThatCannotBeKeptWholeAreRefused_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("reason"); // part of the error's description

    const QByteArray userGroup =
        QByteArray::fromStdString(commandGroup(QStringLiteral("notify-send")).dump());
    QTest::newRow("a stray string among the groups")
        << QByteArray("{\"hooks\":{\"Stop\":[" + userGroup + ",\"stray\"]}}") << QStringLiteral("Stop");
    QTest::newRow("an object instead of a list")
        << QByteArray("{\"hooks\":{\"PreToolUse\":" + userGroup + "}}") << QStringLiteral("PreToolUse");
    QTest::newRow("permission hooks as a string")
        << QByteArray("{\"hooks\":{\"PermissionRequest\":\"mine\"}}") << QStringLiteral("PermissionRequest");
    QTest::newRow("hooks as a list") << QByteArray("{\"hooks\":[" + userGroup + "]}")
                                     << QStringLiteral("\"hooks\" is not an object");
    QTest::newRow("a key twice") << QByteArray("{\"model\":\"opus\",\"env\":{},\"model\":\"sonnet\"}")
                                 << QStringLiteral("\"model\" twice");
    QTest::newRow("a 30-digit integer") << QByteArray("{\"limit\":123456789012345678901234567890}")
                                        << QStringLiteral("123456789012345678901234567890");
    // Two thousand arrays nested inside the value of "a", one level per bracket pair.
    QTest::newRow("nested 2,000 deep")
        << QByteArray("{\"a\":" + QByteArray(2000, '[') + QByteArray(2000, ']') + "}")
        << QStringLiteral("deeper");
}

void TestClaudeHookInstaller::settingsThatCannotBeKeptWholeAreRefused() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, reason);
    writeFile(settingsPath(), settings, 0640);
    const ClaudeHookInstaller hooks = installer();

    const Result<void> installed = hooks.install(token, 7824);
    QVERIFY(!installed.ok());
    QCOMPARE(installed.error().code, int(Error::invalidData));
    QVERIFY2(installed.error().description.contains(reason), qPrintable(installed.error().description));
    QVERIFY2(installed.error().description.contains(settingsPath()),
             qPrintable(installed.error().description));
    QCOMPARE(readAll(settingsPath()), settings);
    QVERIFY(!QFile::exists(hooks.backupPath()));
    // Uninstalling finds nothing of ours to remove and leaves the file as it is too.
    (void)hooks.uninstall();
    QCOMPARE(readAll(settingsPath()), settings);
}

// Unlike a freshly created file, an existing one keeps its key order at every level, and numbers
// keep their exact text: the unsigned 64-bit maximum, the signed 64-bit minimum and 1.5.
void TestClaudeHookInstaller::installKeepsTheUsersKeyOrderAndNumbers() {
    const QByteArray settings =
        "{\"zeta\": 1, \"alpha\": {\"b\": 1.5, \"a\": 18446744073709551615},"
        " \"hooks\": {\"Stop\": [], \"Custom\": 3}, \"middle\": -9223372036854775808}";
    writeFile(settingsPath(), settings, 0600);
    const ClaudeHookInstaller hooks = installer();
    QVERIFY(hooks.install(token, 7824).ok());
    const QByteArray written = readAll(settingsPath());
    const auto at = [&](const char* text) { return written.indexOf(text); };
    QVERIFY2(at("\"zeta\"") < at("\"alpha\"") && at("\"alpha\"") < at("\"hooks\"") &&
                 at("\"hooks\"") < at("\"middle\""),
             written.constData());
    QVERIFY(at("\"b\"") < at("\"a\""));
    // The user's events first, then ours in alphabetical order.
    QVERIFY(at("\"Stop\"") < at("\"Custom\"") && at("\"Custom\"") < at("\"Notification\"") &&
            at("\"Notification\"") < at("\"SessionEnd\""));
    QVERIFY(written.contains("18446744073709551615"));
    QVERIFY(written.contains("-9223372036854775808"));
    QVERIFY(written.contains("1.5"));
    QCOMPARE(hooks.status(), HookInstallStatus::installed);
}

// With no file, uninstall succeeds without creating one. With a file that holds nothing of ours,
// it leaves the compact text byte-for-byte, with no re-indenting.
void TestClaudeHookInstaller::uninstallWithoutHooksOrFileChangesNothing() {
    const ClaudeHookInstaller hooks = installer();
    QVERIFY(hooks.uninstall().ok());
    QVERIFY(!QFile::exists(settingsPath()));

    const QByteArray compact("{\"model\":\"x\",\"hooks\":{\"Stop\":[]}}");
    writeFile(settingsPath(), compact);
    QVERIFY(hooks.uninstall().ok());
    QCOMPARE(readAll(settingsPath()), compact);
}

void TestClaudeHookInstaller::scriptPathWithSingleQuoteIsOneShellWord() {
    // The folder name contains a single quote, double quotes and $HOME, so any weakness in the
    // quoting would change how the shell splits or expands the path.
    const QString support = m_temp->filePath(QStringLiteral("it's \"here\" $HOME"));
    const ClaudeHookInstaller hooks = ClaudeHookInstaller::forFolders(m_home, support);
    QVERIFY(hooks.install(token, 7824).ok());
    const json root = parse(readAll(settingsPath()));
    for (const char* event : {"Stop", "PermissionRequest"}) {
        const QString command =
            QString::fromStdString(root["hooks"][event][0]["hooks"][0]["command"].get<std::string>());
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("printf '%s|' ") + command});
        QVERIFY(shell.waitForFinished(20000));
        const QString expected =
            std::string_view(event) == "Stop" ? hooks.scriptPath() : hooks.permissionScriptPath();
        QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), expected + QLatin1Char('|'));
    }
    QCOMPARE(hooks.status(), HookInstallStatus::installed);
}

void TestClaudeHookInstaller::tokenThatCannotTravelInAHeaderIsRefused() {
    const ClaudeHookInstaller hooks = installer();
    // An empty token and tokens containing a line feed or a carriage return are all refused, since
    // a line break would end an HTTP header line.
    for (const QString& bad : {QString(), QStringLiteral("abc\ndef"), QStringLiteral("abc\rX-Injected: 1")}) {
        const Result<void> installed = hooks.install(bad, 7824);
        QVERIFY(!installed.ok());
        QCOMPARE(installed.error().code, int(Error::invalidData));
    }
    // The refusal happens before anything is written: there is neither a settings file nor a
    // script.
    QVERIFY(!QFile::exists(settingsPath()));
    QVERIFY(!QFile::exists(hooks.scriptPath()));
}

void TestClaudeHookInstaller::uninstallGivesBackWhatTheUserHad_data() {
    // Files written as the installer writes them (indented by 2), so that bytes can be compared.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // after install and uninstall

    // Matches the installer's format (two-space indent and a final newline), so before and after
    // can be compared as bytes.
    const auto text = [](const json& root) { return QByteArray::fromStdString(root.dump(2) + '\n'); };
    const json userGroup = commandGroup(QStringLiteral("notify-send done"));
    // The UTF-8 byte order mark, which must still lead the file after both install and uninstall.
    const QByteArray bom("\xEF\xBB\xBF");
    QTest::newRow("no hooks") << text({{"model", "opus"}}) << text({{"model", "opus"}});
    // With no file at first, install followed by uninstall leaves a file holding an empty object,
    // not a deleted file.
    QTest::newRow("no file") << QByteArray() << text(json::object());
    QTest::newRow("an empty list of the user's stays") << text({{"hooks", {{"PreCompact", json::array()}}}})
                                                       << text({{"hooks", {{"PreCompact", json::array()}}}});
    QTest::newRow("a list shared with the user's group")
        << text({{"hooks", {{"Stop", json::array({userGroup})}}}})
        << text({{"hooks", {{"Stop", json::array({userGroup})}}}});
    QTest::newRow("byte order mark") << bom + text({{"model", "opus"}}) << bom + text({{"model", "opus"}});
    QTest::newRow("byte order mark and hooks of the user's")
        << bom + text({{"hooks", {{"Stop", json::array({userGroup})}}}})
        << bom + text({{"hooks", {{"Stop", json::array({userGroup})}}}});
}

void TestClaudeHookInstaller::uninstallGivesBackWhatTheUserHad() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    // An empty `before` means the case starts with no settings file.
    if (!before.isEmpty())
        writeFile(settingsPath(), before, 0600);
    const ClaudeHookInstaller hooks = installer();
    QVERIFY(hooks.install(token, 7824).ok());
    QCOMPARE(hooks.status(), HookInstallStatus::installed);
    // A byte order mark survives the install too.
    QCOMPARE(readAll(settingsPath()).startsWith("\xEF\xBB\xBF"), before.startsWith("\xEF\xBB\xBF"));
    QVERIFY(hooks.uninstall().ok());
    QCOMPARE(readAll(settingsPath()), after);
    QCOMPARE(hooks.status(), HookInstallStatus::notInstalled);
}

void TestClaudeHookInstaller::writeOfAnotherProgramIsNeverLost_data() {
    QTest::addColumn<bool>("installing"); // else uninstalling
    QTest::addColumn<int>("writes");      // by the other program, one per look before the rename
    QTest::addColumn<bool>("byRename");
    QTest::addColumn<bool>("fileAtFirst");
    QTest::addColumn<bool>("halfway"); // the first write is seen half done, then finished at the next look

    // Rows with `writes` equal to this limit make the other program write at every look, so the
    // edit has to give up.
    const int most = HookFiles::editAttempts;
    QTest::newRow("install, one write in place") << true << 1 << false << true << false;
    QTest::newRow("install, one write by rename") << true << 1 << true << true << false;
    QTest::newRow("install, file created meanwhile") << true << 1 << false << false << false;
    QTest::newRow("install, a write seen halfway") << true << 1 << false << true << true;
    QTest::newRow("install, writes until the last try") << true << most - 1 << false << true << false;
    QTest::newRow("install, writes at every try") << true << most << false << true << false;
    QTest::newRow("uninstall, one write in place") << false << 1 << false << true << false;
    QTest::newRow("uninstall, one write by rename") << false << 1 << true << true << false;
    // Uses two writes: the first is cut in half, finished at the next look, and a third look adds
    // rule 2; the install row uses one.
    QTest::newRow("uninstall, a write seen halfway") << false << 2 << false << true << true;
    QTest::newRow("uninstall, writes at every try") << false << most << true << true << false;
}

void TestClaudeHookInstaller::writeOfAnotherProgramIsNeverLost() {
    // The repro: a program adding permission rules while hooks were installed and removed lost 112 of 2,243
    // rules. Here it writes at the worst moment, between the installer's reading and its rename.
    QFETCH(bool, installing);
    QFETCH(int, writes);
    QFETCH(bool, byRename);
    QFETCH(bool, fileAtFirst);
    QFETCH(bool, halfway);
    const ClaudeHookInstaller hooks = installer();
    // Uninstall rows install before the callback is set, so only the uninstall meets the other
    // program's writes; install rows start with the "model" file or with no file at all.
    if (!installing)
        QVERIFY(hooks.install(token, 7824).ok());
    else if (fileAtFirst)
        writeFile(settingsPath(), "{\"model\": \"opus\"}", 0600);
    int written = 0;
    QByteArray unfinished;
    // Runs before each of the installer's looks. A half write left pending is finished first;
    // otherwise one more rule is added until `writes` have been made.
    HookFiles::setBeforeEditCheck([&](const QString& path) {
        QCOMPARE(path, settingsPath());
        if (!unfinished.isEmpty()) {
            writeFile(path, unfinished, 0600);
            unfinished.clear();
        } else if (written < writes) {
            const bool cut = halfway && written == 0;
            const QByteArray text = addRule(path, ++written, byRename, cut);
            if (cut)
                unfinished = text;
        }
    });

    const Result<void> result = installing ? hooks.install(token, 7824) : hooks.uninstall();
    // Every planned write happened, and the allow list holds exactly rules 1 to `writes` in order,
    // so none was overwritten.
    QCOMPARE(written, writes);
    const json root = parse(readAll(settingsPath()));
    COMPARE_JSON(root["permissions"]["allow"], rules(writes));
    // The edit succeeds only if at least one look found the file unchanged, that is, when there
    // were fewer writes than attempts.
    const bool done = writes < HookFiles::editAttempts;
    QVERIFY2(result.ok() == done, result.ok() ? "done" : qPrintable(result.error().description));
    if (!done) {
        // The file is as the other program left it, and the error says why.
        QCOMPARE(result.error().code, EAGAIN);
        QVERIFY2(result.error().description.contains(settingsPath()) &&
                     result.error().description.contains(QStringLiteral("another program")),
                 qPrintable(result.error().description));
    }
    // A finished install leaves us installed and a finished uninstall leaves us not installed. An
    // install that gave up adds nothing, and an uninstall that gave up leaves our hooks in place.
    QCOMPARE(hooks.status(),
             installing == done ? HookInstallStatus::installed : HookInstallStatus::notInstalled);
    // The user's own key from the starting file survives alongside the other program's rules.
    if (installing && fileAtFirst)
        COMPARE_JSON(root["model"], json("opus"));
}

void TestClaudeHookInstaller::ownerThatCannotBeGivenIsNamed_data() {
    QTest::addColumn<bool>("throughLink"); // settings.json links to the other user's file
    QTest::newRow("link to another user's file") << true;
    QTest::newRow("another user's file") << false;
}

void TestClaudeHookInstaller::ownerThatCannotBeGivenIsNamed() {
    // Installing as a user whose settings file is another user's: no backup can be given that owner, and
    // the error says whose file it is (and that settings.json is a link to it) instead of naming the backup.
    QFETCH(bool, throughLink);
    // Running as one user on a file owned by another requires changing uids, which only root can
    // do.
    if (::geteuid() != 0)
        QSKIP("needs root to run the installer as one user on a file of another");
    const uid_t installingUser = 65534;
    const uid_t otherUser = 4242;
    // Opened to all so the child, once it has switched users, can still reach the folders beneath.
    QCOMPARE(::chmod(QFile::encodeName(m_temp->path()).constData(), 0777), 0);
    const QString claudeFolder = m_home + QStringLiteral("/.claude");
    const QString theirs = m_temp->filePath(QStringLiteral("theirs/settings.json"));
    const QByteArray content("{\"model\": \"opus\"}");
    writeFile(theirs, content, 0644);
    QCOMPARE(::chown(QFile::encodeName(theirs).constData(), otherUser, otherUser), 0);
    QVERIFY(QDir().mkpath(claudeFolder));
    QVERIFY(QDir().mkpath(m_support));
    // The folders the installer writes into are handed to the installing user, while the other
    // user's file and its folder are not.
    for (const QString& folder : {m_home, claudeFolder, m_temp->filePath(QStringLiteral("data")), m_support})
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), installingUser, installingUser), 0);
    if (throughLink) {
        QVERIFY(QFile::link(theirs, settingsPath()));
    } else {
        QVERIFY(QFile::copy(theirs, settingsPath()));
        QCOMPARE(::chown(QFile::encodeName(settingsPath()).constData(), otherUser, otherUser), 0);
        QCOMPARE(::chmod(QFile::encodeName(settingsPath()).constData(), 0644), 0);
    }

    // The installer runs in a child that has become the installing user; the error comes back on a pipe.
    int pipeEnds[2];
    QCOMPARE(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        // The group is dropped before the user, because once the process has given up root it can
        // no longer change its group. Exit code 2 marks a failed switch and 3 a short write, and
        // the parent accepts only 0.
        if (::setgid(installingUser) != 0 || ::setuid(installingUser) != 0)
            ::_exit(2);
        ClaudeHookInstaller hooks = installer();
        hooks.setBuiltSender(m_temp->filePath(QStringLiteral("no-sender-built")));
        const Result<void> installed = hooks.install(token, 7824);
        // "<ok>" contains none of the phrases checked below, so a successful install fails the
        // test.
        const QByteArray said = installed ? QByteArray("<ok>") : installed.error().description.toUtf8();
        const bool sent = ::write(pipeEnds[1], said.constData(), size_t(said.size())) == said.size();
        ::_exit(sent ? 0 : 3);
    }
    ::close(pipeEnds[1]);
    // The parent closes its copy of the write end above, so read returns 0 once the child exits
    // instead of blocking on an end the parent itself holds open.
    QByteArray said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, got);
    ::close(pipeEnds[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // Requires a normal exit with code 0, meaning the switch of user and the write to the pipe
    // both worked.
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const QString message = QString::fromUtf8(said);
    QVERIFY2(
        message.contains(settingsPath()) && message.contains(QStringLiteral("another user (uid 4242)")) &&
            message.contains(QStringLiteral("no backup")) && message.contains(QStringLiteral("unchanged")),
        qPrintable(message));
    // The phrase naming the link's target appears only when settings.json is a symbolic link.
    QCOMPARE(message.contains(QStringLiteral("symbolic link to ") + theirs), throughLink);
    QVERIFY2(!message.contains(QStringLiteral("replaces")), qPrintable(message));
    QCOMPARE(readAll(theirs), content);
    QCOMPARE(readAll(settingsPath()), content);
    // No backup was created beside settings.json, and the other user's file is unchanged whether
    // it was reached through the link or as a copy.
    QVERIFY(!QFile::exists(settingsPath() + QStringLiteral(".quorrel-backup")));
}

QTEST_GUILESS_MAIN(TestClaudeHookInstaller)
#include "test_claude_hook_installer.moc"
