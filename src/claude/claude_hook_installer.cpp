// SPDX-License-Identifier: MIT
#include "claude/claude_hook_installer.h"

#include "base/bridge_wire.h"
#include "base/hook_timeouts.h"
#include "base/json_rewrite_check.h"
#include "hooks/hook_files.h"
#include "hooks/support_paths.h"

#include <QDir>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace quorrel {

namespace {

// The user's file keeps its key order: keys are kept where they were, ours are added after them.
using json = nlohmann::ordered_json;

// The one event that runs the permission script; it is appended to commandEvents wherever all of
// our events are checked or written.
const QString permissionEvent = QStringLiteral("PermissionRequest");
// Every tool: each permission prompt becomes a card.
const QString permissionMatcher = QStringLiteral("*");

// toStdString encodes UTF-8, the form in which JSON keys and string values are compared here.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// An array whose elements are all objects: the only shape of an event's hook list the installer edits.
bool isArrayOfObjects(const json& value) {
    // An empty array passes, since its loop never runs, so an event list the user left empty can
    // still take our group.
    if (!value.is_array())
        return false;
    for (const json& element : value) {
        if (!element.is_object())
            return false;
    }
    return true;
}

// The settings file as a value that can be written back without losing anything of the user's; the error
// says why not and that the file was left unchanged.
Result<json> readRewritable(const QString& path, const QByteArray& bytes) {
    // The rewrite check runs on the raw bytes before parsing; a reason it returns becomes an
    // invalidData error naming the path, and nothing is written.
    if (const std::optional<QString> problem = whyJsonCannotBeRewritten(bytes))
        return Error{Error::invalidData, QStringLiteral("%1 %2; it was left unchanged").arg(path, *problem)};
    // With exceptions off, a parse failure gives a discarded value, reported as invalid JSON.
    json root = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (root.is_discarded())
        return Error{Error::invalidData,
                     QStringLiteral("%1 is not valid JSON; it was left unchanged").arg(path)};
    return root;
}

// The interpreter line comes first, then the caller's purpose text, which must end in a newline so
// the shared comment starts on its own line.
QByteArray scriptHeader(const HookScript::Target& target, const char* purpose) {
    return HookScript::interpreterLine(target) + QByteArray(purpose) +
           QByteArrayLiteral(
               "# Quorrel's hook sender does the work when it is there (it reads the bearer token from\n"
               "# the token file); otherwise curl does, and the token stays off every command line: curl\n"
               "# reads its header from the here-document on descriptor 3. Written by Quorrel;\n"
               "# reinstalling replaces it.\n");
}

// Kept where the user's file starts with one; the JSON parser skips it and the writer never adds it.
const QByteArray byteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

// The settings as written back: indented, as people read them, after the byte order mark the file had.
QByteArray settingsText(const json& root, bool withByteOrderMark) {
    // Two-space indentation, a final newline, and keys in the order ordered_json holds them, so
    // the user's keys stay where they were.
    const std::string text = root.dump(2) + '\n';
    return (withByteOrderMark ? byteOrderMark : QByteArray()) +
           QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

const QStringList& ClaudeHookInstaller::commandEvents() {
    // Eight events; with the permission group a full install has commandEvents().size() + 1 = 9
    // groups, the figure statusOf checks.
    static const QStringList events{
        QStringLiteral("SessionStart"), QStringLiteral("UserPromptSubmit"),   QStringLiteral("PreToolUse"),
        QStringLiteral("PostToolUse"),  QStringLiteral("PostToolUseFailure"), QStringLiteral("Notification"),
        QStringLiteral("Stop"),         QStringLiteral("SessionEnd")};
    return events;
}

QString ClaudeHookInstaller::defaultMarker() {
    return QStringLiteral("quorrel-managed");
}

// m_tokenFilePath is built from m_scriptPath, which works because m_scriptPath is declared
// earlier; for a script /s/Hooks/x.sh, cleanPath turns /s/Hooks/../<token file> into /s/<token
// file>.
ClaudeHookInstaller::ClaudeHookInstaller(QString settingsPath, QString scriptPath,
                                         QString permissionScriptPath, QString marker)
    : m_settingsPath(std::move(settingsPath)), m_scriptPath(std::move(scriptPath)),
      m_permissionScriptPath(std::move(permissionScriptPath)), m_marker(std::move(marker)),
      m_builtSender(HookSenderCopy::besideProgram()),
      m_tokenFilePath(QDir::cleanPath(QFileInfo(m_scriptPath).absolutePath() + QStringLiteral("/../") +
                                      QLatin1String(bridge_wire::tokenFileName))) {}

// The token file is set from SupportPaths rather than left as the constructor derives it from the
// script's folder.
ClaudeHookInstaller ClaudeHookInstaller::forFolders(const QString& homeFolder, const QString& supportFolder) {
    const SupportPaths support{supportFolder};
    ClaudeHookInstaller installer(homeFolder + QStringLiteral("/.claude/settings.json"),
                                  support.hookScript(QStringLiteral("quorrel-claude-event.sh")),
                                  support.hookScript(QStringLiteral("quorrel-claude-permission.sh")));
    installer.setTokenFilePath(support.tokenFile());
    return installer;
}

// The copy goes into the event script's folder under HookSenderCopy's file name, with
// m_builtSender as its source.
HookSenderCopy ClaudeHookInstaller::senderCopy() const {
    return HookSenderCopy(m_builtSender, QFileInfo(m_scriptPath).absolutePath() + QLatin1Char('/') +
                                             HookSenderCopy::fileName());
}

// Stops at the first failure, so the permission script is left as it was when the event script
// cannot be detached.
Result<void> ClaudeHookInstaller::detachScriptsFromSender() const {
    if (auto detached = HookScript::detachFromSender(m_scriptPath); !detached)
        return detached;
    return HookScript::detachFromSender(m_permissionScriptPath);
}

// The current user's id from getuid and whether a built sender exists go into the target, so both
// shape the script text.
HookScript::Target ClaudeHookInstaller::targetFor(const QString& token, quint16 port) const {
    const HookSenderCopy sender = senderCopy();
    return HookScript::Target{
        token, port, ::getuid(), sender.copyPath(), m_tokenFilePath, sender.hasBuiltProgram(), {}};
}

QList<HookInstaller::ScriptFile> ClaudeHookInstaller::scriptFiles(const HookScript::Target& target) const {
    return {{m_scriptPath, eventScript(target)}, {m_permissionScriptPath, permissionScript(target)}};
}

// A byte-for-byte comparison with freshly generated scripts: a different token, port or sender
// presence, or a read that fails, makes it false.
bool ClaudeHookInstaller::filesAreCurrent(const QString& token, quint16 port) const {
    const HookScript::Target expected = targetFor(token, port);
    const auto event = HookFiles::read(m_scriptPath);
    const auto permission = HookFiles::read(m_permissionScriptPath);
    return senderCopy().isCurrent() && event && event.value() == eventScript(expected) && permission &&
           permission.value() == permissionScript(expected);
}

// The sender exec line comes before any curl, so curl is reached only when the sender does not
// take over; when the listener is not ours the payload is read to its end and discarded. curl's
// output and errors go to /dev/null and its failure is absorbed by || true, so the script always
// ends with exit 0.
QByteArray ClaudeHookInstaller::eventScript(const HookScript::Target& target) {
    return scriptHeader(
               target,
               "# Forwards the Claude Code hook payload on standard input to Quorrel's local bridge.\n"
               "# Prints nothing and always succeeds, so Claude Code is never held up.\n") +
           HookScript::senderExecLine(target, bridge_wire::claudeEventRole, false) +
           HookScript::listenerCheckFunction(target) +
           QByteArrayLiteral("if ! quorrel_listener_is_ours; then\n"
                             "\tcat >/dev/null 2>&1\n"
                             "\texit 0\n"
                             "fi\n") +
           HookScript::agentPidHeaderLines() + HookScript::curlCommonOptions() + QByteArrayLiteral(" -fsS") +
           HookScript::curlTimeOptions(hook_timeouts::eventCurlMaxTime) +
           QByteArrayLiteral(" -K /dev/fd/3 -H 'Content-Type: application/json'") +
           HookScript::agentPidCurlOption() + QByteArrayLiteral(" --data-binary @- ") +
           HookScript::curlDestination(target, bridge_wire::claudeEventRoute) +
           QByteArrayLiteral(" >/dev/null 2>&1 ") +
           HookScript::tokenHereDocument(target, QByteArrayLiteral(" || true")) +
           QByteArrayLiteral("exit 0\n");
}

QByteArray ClaudeHookInstaller::permissionScript(const HookScript::Target& target) {
    // Claude Code reads a command hook's standard output as the decision. Printing nothing makes it ask the
    // question in its own interface, which is the right outcome whenever Quorrel cannot answer.
    return scriptHeader(
               target,
               "# Hands a Claude Code permission request (standard input) to Quorrel and\n"
               "# prints Quorrel's decision. When Quorrel is not running, fails, does not answer in\n"
               "# time or answers anything but a PermissionRequest decision or {}, it prints nothing\n"
               "# and succeeds: Claude Code then asks in its own interface.\n"
               "# A run nobody attends (claude -p) waits for this hook and has no dialog beside it, so it\n"
               "# is left to decide on its own at once, as it would without Quorrel.\n") +
           QByteArrayLiteral("if [ \"${CLAUDE_CODE_SESSION_ATTENDED-}\" = 0 ]; then\n"
                             "\tcat >/dev/null 2>&1\n"
                             "\texit 0\n"
                             "fi\n") +
           HookScript::senderExecLine(target, bridge_wire::claudePermissionRole, false) +
           HookScript::listenerCheckFunction(target) +
           QByteArrayLiteral("if ! quorrel_listener_is_ours; then\n"
                             "\tcat >/dev/null 2>&1\n"
                             "\texit 0\n"
                             "fi\n") +
           HookScript::agentPidHeaderLines() + QByteArrayLiteral("quorrel_post() {\n\t") +
           HookScript::curlCommonOptions() + QByteArrayLiteral(" -sS") +
           HookScript::curlTimeOptions(hook_timeouts::permissionCurlMaxTime) +
           QByteArrayLiteral(" -K /dev/fd/3 -H 'Content-Type: application/json'") +
           HookScript::agentPidCurlOption() + QByteArrayLiteral(" --data-binary @- -w '%{http_code}' ") +
           HookScript::curlDestination(target, bridge_wire::claudePermissionRoute) +
           QByteArrayLiteral(" 2>/dev/null ") + HookScript::tokenHereDocument(target, QByteArray()) +
           QByteArrayLiteral(
               "}\n"
               "quorrel_response=$(quorrel_post) || exit 0\n"
               "[ \"${quorrel_response#\"${quorrel_response%???}\"}\" = 200 ] || exit 0\n"
               "quorrel_reply=${quorrel_response%???}\n"
               // The frame of the bridge's answers (keys sorted, or in the order written);
               // the sender checks the whole of it.
               "case $quorrel_reply in\n"
               "'{}' | '{\"hookSpecificOutput\":{\"decision\":{'*'},\"hookEventName\":"
               "\"PermissionRequest\"}}' | \\\n"
               "\t'{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\",\"decision\":{'*'}}}')\n"
               "\tprintf '%s' \"$quorrel_reply\" ;;\n"
               "esac\n"
               "exit 0\n");
}

// Non-objects are never ours; a marker holding any other string, or a non-string marker, falls
// through to the script check.
bool ClaudeHookInstaller::isManaged(const json& group) const {
    if (!group.is_object())
        return false;
    const auto marker = group.find("quorrel");
    if (marker != group.end() && marker->is_string() && marker->get<std::string>() == utf8(m_marker))
        return true;
    // The marker may have been dropped by Claude Code rewriting the file: recognise our scripts instead.
    const auto hooks = group.find("hooks");
    // The fallback needs exactly one hook: a group holding our command beside another hook is
    // treated as the user's.
    if (hooks == group.end() || !hooks->is_array() || hooks->size() != 1 || !hooks->front().is_object())
        return false;
    const auto command = hooks->front().find("command");
    if (command == hooks->front().end() || !command->is_string())
        return false;
    const std::string text = command->get<std::string>();
    for (const QString& path : {m_scriptPath, m_permissionScriptPath}) {
        // Both the shell-quoted form that withOurGroups writes and the bare path are accepted.
        if (text == utf8(HookScript::shellQuote(path)) || text == utf8(path))
            return true;
    }
    return false;
}

HookInstallStatus ClaudeHookInstaller::status() const {
    const auto bytes = HookFiles::read(m_settingsPath);
    // An unreadable settings file is reported as notInstalled, never as an error.
    if (!bytes)
        return HookInstallStatus::notInstalled;
    return statusOf(bytes.value());
}

HookInstallStatus ClaudeHookInstaller::statusOf(const HookFiles::Content& current) const {
    if (!current)
        return HookInstallStatus::notInstalled;
    const json root =
        json::parse(current->constData(), current->constData() + current->size(), nullptr, false);
    // Invalid JSON or a non-object top level also gives notInstalled; unlike install, nothing here
    // reports why.
    if (root.is_discarded() || !root.is_object())
        return HookInstallStatus::notInstalled;
    const auto hooks = root.find("hooks");
    if (hooks == root.end() || !hooks->is_object())
        return HookInstallStatus::notInstalled;
    int count = 0;
    // Managed groups are counted under every event key, ours or not, and lists that are not arrays
    // of objects are skipped.
    for (const json& groups : *hooks) {
        if (!isArrayOfObjects(groups))
            continue;
        for (const json& group : groups)
            count += isManaged(group) ? 1 : 0;
    }
    if (count == 0)
        return HookInstallStatus::notInstalled;
    // A permission group from before every prompt became a card (matcher "AskUserQuestion") needs the update.
    // No matcher, "" and "*" all match every tool.
    if (const auto permission = hooks->find(utf8(permissionEvent));
        permission != hooks->end() && isArrayOfObjects(*permission)) {
        for (const json& group : *permission) {
            // The matcher is compared as a JSON value, so a non-string matcher such as 5 also
            // marks the group as outdated.
            const auto matcher = group.find("matcher");
            if (isManaged(group) && matcher != group.end() && *matcher != json(utf8(permissionMatcher)) &&
                *matcher != json(""))
                return HookInstallStatus::partiallyInstalled;
        }
    }
    // Eight command groups plus one permission group make 9 and give installed; duplicates add to
    // the count too, while a file missing the permission group stops at 8 and is partial.
    return count >= commandEvents().size() + 1 ? HookInstallStatus::installed
                                               : HookInstallStatus::partiallyInstalled;
}

Result<void> ClaudeHookInstaller::install(const QString& token, quint16 port) const {
    // The token is checked before any folder or file is touched, so a bad token changes nothing.
    if (auto checked = HookScript::checkToken(token, m_permissionScriptPath); !checked)
        return checked;
    const HookScript::Target scriptTarget = targetFor(token, port);

    if (auto made = HookFiles::makeFolder(QFileInfo(m_settingsPath).absolutePath()); !made)
        return made;
    for (const QString& folder :
         {QFileInfo(m_scriptPath).absolutePath(), QFileInfo(m_permissionScriptPath).absolutePath()}) {
        if (auto made = HookFiles::makePrivateFolder(folder); !made)
            return made;
    }
    // A script that names the sender must find it: a new copy goes in before the scripts, and a copy that is
    // no longer built goes out after them.
    const HookSenderCopy sender = senderCopy();
    // Read once, so the copy-before and remove-after branches agree on whether a sender exists.
    const bool senderBuilt = sender.hasBuiltProgram();
    if (senderBuilt) {
        if (auto copied = sender.install(); !copied)
            return copied;
    }
    // Each script replaces the old one whole, with mode 0700; a failure stops the install before
    // the settings are edited.
    if (auto written = HookFiles::replaceWithMode(m_scriptPath, eventScript(scriptTarget), 0700); !written)
        return written;
    if (auto written =
            HookFiles::replaceWithMode(m_permissionScriptPath, permissionScript(scriptTarget), 0700);
        !written)
        return written;
    if (!senderBuilt) {
        if (auto removed = sender.install(); !removed)
            return removed;
    }
    // The backup is taken inside the edit, from the content the edit is about to replace, and only
    // when the new text was built and a file existed; a failed backup aborts the edit with its
    // error.
    return HookFiles::edit(
        m_settingsPath, [this](const HookFiles::Content& current) -> Result<std::optional<QByteArray>> {
            Result<std::optional<QByteArray>> edited = withOurGroups(current);
            if (edited && current) {
                if (auto backedUp = HookFiles::backUpOnce(backupPath(), *current, m_settingsPath); !backedUp)
                    return backedUp.error();
            }
            return edited;
        });
}

Result<std::optional<QByteArray>>
ClaudeHookInstaller::withOurGroups(const HookFiles::Content& current) const {
    // Without a settings file the edit starts from an empty object.
    json root = json::object();
    if (current) {
        Result<json> parsed = readRewritable(m_settingsPath, *current);
        if (!parsed)
            return parsed.error();
        root = std::move(parsed).value();
        // A top level such as an array is refused as fileReadCorruptFile rather than replaced.
        if (!root.is_object())
            return Error{
                Error::fileReadCorruptFile,
                QStringLiteral("%1 does not hold a JSON object; it was left unchanged").arg(m_settingsPath)};
    }

    // Every entry of the user's stays. Where a list we add to is not a list of hook groups, there is no
    // telling where ours would go without dropping theirs: refuse, and change nothing.
    json hooks = json::object();
    if (const auto found = root.find("hooks"); found != root.end()) {
        if (!found->is_object())
            return Error{
                Error::invalidData,
                QStringLiteral("%1: \"hooks\" is not an object; it was left unchanged").arg(m_settingsPath)};
        // Edits go to this copy and reach root only at the end, so every error return leaves root
        // as parsed.
        hooks = *found;
    }
    QStringList ourEvents = commandEvents();
    ourEvents.append(permissionEvent);
    // All nine lists are checked before any is changed; a missing key or an empty array passes.
    for (const QString& event : ourEvents) {
        const auto found = hooks.find(utf8(event));
        if (found != hooks.end() && !isArrayOfObjects(*found))
            return Error{
                Error::invalidData,
                QStringLiteral("%1: the hooks of %2 are not a list of hook groups; it was left unchanged")
                    .arg(m_settingsPath, event)};
    }
    // Events new to the file are added in alphabetical order, after the user's.
    ourEvents.sort();
    // Keys already present keep their place; ordered_json appends the missing ones, so they follow
    // the user's in sorted order.
    for (const QString& event : ourEvents) {
        if (!hooks.contains(utf8(event)))
            hooks[utf8(event)] = json::array();
    }

    // Every managed group of the event is dropped, duplicates included, and one new group goes at
    // the end: [A, ours, B] becomes [A, B, ours].
    auto replaceOurGroup = [&](const QString& event, json group) {
        // A copy, so its elements can be moved out while the loop runs over it.
        json groups = hooks[utf8(event)];
        json kept = json::array();
        for (json& element : groups) {
            if (!isManaged(element))
                kept.push_back(std::move(element));
        }
        kept.push_back(std::move(group));
        hooks[utf8(event)] = std::move(kept);
    };

    const std::string marker = utf8(m_marker);
    // Each command group has one hook running the quoted event script, plus the marker; the
    // permission group also gets a timeout and the all-tools matcher.
    for (const QString& event : commandEvents()) {
        replaceOurGroup(
            event, json{{"hooks", json::array({json{{"command", utf8(HookScript::shellQuote(m_scriptPath))},
                                                    {"type", "command"}}})},
                        {"quorrel", marker}});
    }
    replaceOurGroup(
        permissionEvent,
        json{{"hooks", json::array({json{{"command", utf8(HookScript::shellQuote(m_permissionScriptPath))},
                                         {"timeout", permissionHookTimeoutSeconds},
                                         {"type", "command"}}})},
             {"matcher", utf8(permissionMatcher)},
             {"quorrel", marker}});
    root["hooks"] = std::move(hooks);
    // New text is returned on every successful call, with the byte order mark only if the file
    // began with one.
    return std::optional<QByteArray>(settingsText(root, current && current->startsWith(byteOrderMark)));
}

Result<void> ClaudeHookInstaller::uninstall() const {
    // The same edit path as install, but with no backup step before the write.
    return HookFiles::edit(m_settingsPath,
                           [this](const HookFiles::Content& current) { return withoutOurGroups(current); });
}

Result<std::optional<QByteArray>>
ClaudeHookInstaller::withoutOurGroups(const HookFiles::Content& current) const {
    // An empty optional tells the edit there is nothing to write.
    const std::optional<QByteArray> unchanged;
    if (!current)
        return unchanged;
    // A file that cannot be rewritten without loss is an error here, unlike in status, which just
    // reports notInstalled.
    Result<json> parsed = readRewritable(m_settingsPath, *current);
    if (!parsed)
        return parsed.error();
    json root = std::move(parsed).value();
    // A non-object top level or a missing hooks object means none of ours can be there, so nothing
    // is written and nothing fails.
    if (!root.is_object())
        return unchanged;
    const auto hooks = root.find("hooks");
    if (hooks == root.end() || !hooks->is_object())
        return unchanged;
    bool removed = false;
    // An event's list that held only our groups goes with them; one the user left empty stays.
    QList<std::string> emptied;
    // items() yields references, so each list is replaced in place; emptied keys are only
    // collected here and erased after the loop, since erasing while iterating would invalidate it.
    for (auto& [event, groups] : hooks->items()) {
        if (!isArrayOfObjects(groups))
            continue;
        json kept = json::array();
        for (json& group : groups) {
            if (isManaged(group))
                removed = true;
            else
                kept.push_back(std::move(group));
        }
        // [ours] empties and is erased, [] stays because it was empty already, and [user, ours]
        // becomes [user].
        if (kept.empty() && !groups.empty())
            emptied.append(event);
        groups = std::move(kept);
    }
    // No managed group anywhere means no write, even though other lists were walked.
    if (!removed)
        return unchanged;
    for (const std::string& event : emptied)
        hooks->erase(event);
    // And so does "hooks" itself when nothing else was in it.
    if (hooks->empty())
        root.erase(hooks);
    return std::optional<QByteArray>(settingsText(root, current->startsWith(byteOrderMark)));
}

} // namespace quorrel
