// SPDX-License-Identifier: MIT
#include "codex/codex_hook_installer.h"

#include "base/bridge_wire.h"
#include "base/hook_timeouts.h"
#include "base/utf8.h"
#include "hooks/hook_files.h"
#include "hooks/support_paths.h"

#include <QDir>
#include <QFileInfo>
#include <toml++/toml.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace quorrel {

namespace {

// The outcome of parsing TOML: the table on success, otherwise nothing plus a reason naming the
// line of the error.
struct TomlCheck {
    std::optional<toml::table> table;
    QString reason;
};

// Parse errors arrive as toml::parse_error exceptions and become a value here, so callers test
// .table instead of catching; the reason reads as "line N: description".
TomlCheck parseToml(std::string_view text) {
    try {
        return {toml::parse(text), {}};
    } catch (const toml::parse_error& error) {
        return {std::nullopt, QStringLiteral("line %1: %2")
                                  .arg(error.source().begin.line)
                                  .arg(QString::fromUtf8(error.description().data(),
                                                         qsizetype(error.description().size())))};
    }
}

// A view of the first length bytes; parsing such a prefix tells whether the line that follows
// starts at the top level.
std::string_view view(const QByteArray& bytes, qsizetype length) {
    return std::string_view(bytes.constData(), size_t(length));
}

// Lines that are empty or start with '#' after trimming are the ones withManagedBlock keeps
// attached to the table header below them.
bool isBlankOrComment(QByteArrayView line) {
    const QByteArrayView trimmed = line.trimmed();
    return trimmed.isEmpty() || trimmed.startsWith('#');
}

} // namespace

// The exact trimmed text of the line that marks our block; managedLines and
// holdsBlockForAnotherScript compare whole trimmed lines against it.
QString CodexHookInstaller::markerLine() {
    return QStringLiteral("# quorrel-managed");
}

QString CodexHookInstaller::markerWord() {
    return QStringLiteral("quorrel-managed");
}

// The token file is taken to sit in the parent of the script's folder unless setTokenFilePath sets
// it, as forFolders does.
CodexHookInstaller::CodexHookInstaller(QString configPath, QString scriptPath)
    : m_configPath(std::move(configPath)), m_scriptPath(std::move(scriptPath)),
      m_builtSender(HookSenderCopy::besideProgram()),
      m_tokenFilePath(QDir::cleanPath(QFileInfo(m_scriptPath).absolutePath() + QStringLiteral("/../") +
                                      QLatin1String(bridge_wire::tokenFileName))) {}

// The config is <home>/.codex/config.toml; the script path and the token file come from the
// support folder's layout.
CodexHookInstaller CodexHookInstaller::forFolders(const QString& homeFolder, const QString& supportFolder) {
    const SupportPaths support{supportFolder};
    CodexHookInstaller installer(homeFolder + QStringLiteral("/.codex/config.toml"),
                                 support.hookScript(QStringLiteral("quorrel-codex-event.sh")));
    installer.setTokenFilePath(support.tokenFile());
    return installer;
}

// The sender copy goes into the same folder as the script.
HookSenderCopy CodexHookInstaller::senderCopy() const {
    return HookSenderCopy(m_builtSender, QFileInfo(m_scriptPath).absolutePath() + QLatin1Char('/') +
                                             HookSenderCopy::fileName());
}

Result<void> CodexHookInstaller::detachScriptsFromSender() const {
    return HookScript::detachFromSender(m_scriptPath);
}

// The uid of the running process is written into the target, next to the token, port, sender copy
// path and token file path.
HookScript::Target CodexHookInstaller::targetFor(const QString& token, quint16 port) const {
    const HookSenderCopy sender = senderCopy();
    return HookScript::Target{
        token, port, ::getuid(), sender.copyPath(), m_tokenFilePath, sender.hasBuiltProgram(), {}};
}

// Current only when the sender copy is up to date and the script on disk is byte for byte what
// notifyScript would write now; an unreadable script counts as not current.
bool CodexHookInstaller::filesAreCurrent(const QString& token, quint16 port) const {
    const auto script = HookFiles::read(m_scriptPath);
    return senderCopy().isCurrent() && script && script.value() == notifyScript(targetFor(token, port));
}

// In the generated shell, an empty payload exits 0 before the listener is checked, a listener that
// is not ours also exits 0 without sending, and the trailing "|| true" keeps set -e from ending
// the script with curl's failure.
QByteArray CodexHookInstaller::notifyScript(const HookScript::Target& target) {
    return HookScript::interpreterLine(target) +
           QByteArrayLiteral(
               "# Forwards Codex's notify payload (the first argument) to Quorrel's local bridge. Prints\n"
               "# nothing and always succeeds. Quorrel's hook sender does the work when it is there (it\n"
               "# reads the bearer token from the token file). Otherwise curl does, and neither the payload\n"
               "# nor the token goes on its command line: the payload travels on curl's standard input, the\n"
               "# header in the here-document on descriptor 3.\n"
               "# Written by Quorrel; reinstalling replaces it.\n") +
           HookScript::senderExecLine(target, bridge_wire::codexNotifyRole, true) +
           QByteArrayLiteral("set -eu\n"
                             "payload=${1:-}\n"
                             "[ -n \"$payload\" ] || exit 0\n") +
           HookScript::listenerCheckFunction(target) +
           QByteArrayLiteral("quorrel_listener_is_ours || exit 0\n"
                             "printf '%s' \"$payload\" | ") +
           HookScript::curlCommonOptions() + QByteArrayLiteral(" -fsS") +
           HookScript::curlTimeOptions(hook_timeouts::eventCurlMaxTime) +
           QByteArrayLiteral(" -K /dev/fd/3 -H 'Content-Type: application/json' --data-binary @- ") +
           HookScript::curlDestination(target, bridge_wire::codexNotifyRoute) +
           QByteArrayLiteral(" >/dev/null 2>&1 ") +
           HookScript::tokenHereDocument(target, QByteArrayLiteral(" || true")) +
           QByteArrayLiteral("exit 0\n");
}

// Backslashes are doubled before quotes are escaped; the other order would double the backslashes
// just added for quotes. Example: a"b\c becomes a\"b\\c.
QString CodexHookInstaller::escapedScriptPath() const {
    QString escaped = m_scriptPath;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return escaped;
}

// Each range covers its line's newline, so removing the ranges leaves no blank line behind. A
// notify line naming our script is found only at the top level, and a marker only when it sits
// directly above such a line.
QList<CodexHookInstaller::ManagedLine> CodexHookInstaller::managedLines(const QByteArray& bytes) const {
    const QByteArray marker = markerLine().toUtf8();
    const QByteArray notifyLine = QByteArrayLiteral("notify = [\"") + escapedScriptPath().toUtf8() + "\"]";
    // A UTF-8 byte order mark is skipped, so a first line after it still compares equal.
    const qsizetype byteOrderMark = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    QList<ManagedLine> found;
    // The marker line just above the current line, at the top level.
    std::optional<ManagedLine> marking;
    for (qsizetype at = byteOrderMark; at < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', at);
        // end points just past the newline; a last line without one ends at the size of the text.
        end = end < 0 ? bytes.size() : end + 1;
        const QByteArrayView content = QByteArrayView(bytes).sliced(at, end - at).trimmed();
        const bool isMarker = content == marker;
        const bool isNotify = content == notifyLine;
        // A line is at the top level where the text before it is complete TOML (not inside a multi-line
        // string or array).
        const bool topLevel = (isMarker || isNotify) && parseToml(view(bytes, at)).table.has_value();
        if (topLevel && isNotify) {
            if (marking)
                found.append(*marking);
            found.append({at, end, false});
        }
        // Reset on every line, so a marker counts only for the notify line directly below it; a
        // blank line between them breaks the pair.
        marking =
            topLevel && isMarker ? std::optional<ManagedLine>(ManagedLine{at, end, true}) : std::nullopt;
        at = end;
    }
    return found;
}

// True when a top-level marker line is directly followed by a notify assignment other than ours.
// "notifyX = ..." does not count, since the text after "notify" must start with '=' once trimmed.
bool CodexHookInstaller::holdsBlockForAnotherScript(const QByteArray& bytes) const {
    const QByteArray marker = markerLine().toUtf8();
    const QByteArray notifyLine = QByteArrayLiteral("notify = [\"") + escapedScriptPath().toUtf8() + "\"]";
    bool afterMarker = false;
    for (qsizetype at = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0; at < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', at);
        end = end < 0 ? bytes.size() : end + 1;
        const QByteArrayView content = QByteArrayView(bytes).sliced(at, end - at).trimmed();
        if (afterMarker && content.startsWith("notify") && content != notifyLine &&
            content.sliced(6).trimmed().startsWith('='))
            return true;
        // Set only by a top-level marker on the line just before; any other line clears it.
        afterMarker = content == marker && parseToml(view(bytes, at)).table.has_value();
        at = end;
    }
    return false;
}

// A missing file reads as empty text; present bytes must be valid UTF-8, or the file is refused
// and left untouched.
Result<QByteArray> CodexHookInstaller::checkedText(const HookFiles::Content& content) const {
    if (!content)
        return QByteArray();
    if (!isValidUtf8(view(*content, content->size())))
        return Error{Error::invalidData,
                     QStringLiteral("%1 is not UTF-8 text; it was left unchanged").arg(m_configPath)};
    return *content;
}

// A file that is not there is empty text with exists false; any other read error is passed on as
// it is.
Result<QByteArray> CodexHookInstaller::readConfig(bool* exists) const {
    *exists = false;
    auto bytes = HookFiles::read(m_configPath);
    if (!bytes) {
        if (bytes.error().code == ENOENT)
            return QByteArray();
        return bytes.error();
    }
    *exists = true;
    return checkedText(bytes.value());
}

// Any read failure, a missing file included, counts as not installed.
HookInstallStatus CodexHookInstaller::status() const {
    const auto bytes = HookFiles::read(m_configPath);
    if (!bytes)
        return HookInstallStatus::notInstalled;
    return statusOf(bytes.value());
}

// Installed needs both a marker and a notify line naming our script; a notify line whose marker
// was deleted counts as not installed.
HookInstallStatus CodexHookInstaller::statusOf(const HookFiles::Content& current) const {
    const auto text = checkedText(current);
    if (!current || !text)
        return HookInstallStatus::notInstalled;
    const QList<ManagedLine> managed = managedLines(text.value());
    const bool marker =
        std::any_of(managed.begin(), managed.end(), [](const ManagedLine& l) { return l.isMarker; });
    const bool notify =
        std::any_of(managed.begin(), managed.end(), [](const ManagedLine& l) { return !l.isMarker; });
    return marker && notify ? HookInstallStatus::installed : HookInstallStatus::notInstalled;
}

// Invalid TOML and any top-level notify are refused, so our entry never replaces a setting the
// user made.
Result<QByteArray> CodexHookInstaller::withManagedBlock(const QByteArray& text) const {
    const TomlCheck original = parseToml(view(text, text.size()));
    if (!original.table)
        return Error{Error::invalidData, QStringLiteral("%1 is not valid TOML (%2); it was left unchanged")
                                             .arg(m_configPath, original.reason)};
    if (original.table->contains("notify"))
        return Error{Error::invalidData,
                     QStringLiteral("%1 already sets notify; it was left unchanged (remove that "
                                    "setting to let Quorrel install its own)")
                         .arg(m_configPath)};

    // The block must bind at the top level, so it goes before the first table header. A line that opens with
    // "[" is a header only where the text before it is complete TOML (not inside a multi-line string or
    // array).
    const qsizetype start = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // Stays empty when there is no top-level table header; then the block is appended at the end
    // of the file.
    std::optional<qsizetype> header;
    QList<qsizetype> lineStarts;
    for (qsizetype at = start; at < text.size();) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        lineStarts.append(at);
        const QByteArrayView line = QByteArrayView(text).sliced(at, end - at).trimmed();
        if (line.startsWith('[') && parseToml(view(text, at)).table) {
            header = at;
            break;
        }
        at = end + 1;
    }

    // The block's lines end the way the file's first line does, so a CRLF file stays CRLF throughout.
    const qsizetype firstNewline = text.indexOf('\n');
    // The firstNewline > 0 test avoids reading before the start; a file with no newline, or whose
    // first line is empty, gets LF.
    const QByteArray newline = firstNewline > 0 && text.at(firstNewline - 1) == '\r'
                                   ? QByteArrayLiteral("\r\n")
                                   : QByteArrayLiteral("\n");
    const QByteArray block = markerLine().toUtf8() + newline + QByteArrayLiteral("notify = [\"") +
                             escapedScriptPath().toUtf8() + QByteArrayLiteral("\"]") + newline;
    QByteArray result;
    if (header) {
        // Keep the comments and blank lines just above the header with it.
        qsizetype at = *header;
        // Walks back from the line before the header over blank and comment lines. Example: with
        // lines "a = 1", "# servers" and "[mcp]", the block lands between "a = 1" and "# servers",
        // so the comment stays with its table.
        for (qsizetype i = lineStarts.size() - 2; i >= 0; --i) {
            const qsizetype lineStart = lineStarts[i];
            const QByteArrayView line = QByteArrayView(text).sliced(lineStart, lineStarts[i + 1] - lineStart);
            if (!isBlankOrComment(line))
                break;
            at = lineStart;
        }
        // If the text before that spot does not parse (the comment lines lie inside a multi-line
        // value), the block goes just above the header.
        if (at != *header && !parseToml(view(text, at)).table)
            at = *header;
        result = text.left(at) + block + text.mid(at);
    } else {
        result = text;
        // A last line without a newline gets one first, so the marker does not join it.
        if (!result.isEmpty() && !result.endsWith('\n'))
            result.append(newline);
        result.append(block);
    }

    // Trust nothing above: the result must be the original settings plus our one notify entry.
    const TomlCheck edited = parseToml(view(result, result.size()));
    bool sound = false;
    if (edited.table) {
        // Copied, so that erasing notify leaves the parsed result intact. Sound only when notify
        // is a one-element array holding exactly our script path and everything else equals the
        // original table.
        toml::table table = *edited.table;
        const toml::array* notify = table["notify"].as_array();
        sound = notify && notify->size() == 1 &&
                notify->get(0)->value<std::string>() == m_scriptPath.toStdString();
        table.erase("notify");
        sound = sound && table == *original.table;
    }
    if (!sound)
        return Error{
            Error::invalidData,
            QStringLiteral("cannot add Quorrel's notify setting to %1 safely (script path %2); it was left "
                           "unchanged")
                .arg(m_configPath, m_scriptPath)};
    return result;
}

// Nothing (no change) when our marker is already there or another script's block is; otherwise the
// file with the block added, or the reason it cannot be added.
Result<std::optional<QByteArray>> CodexHookInstaller::withOurBlock(const QByteArray& text) const {
    const QList<ManagedLine> managed = managedLines(text);
    // Installed already, or a block of an earlier installation that names another script, which is left as
    // the user may have edited it.
    if (std::any_of(managed.begin(), managed.end(), [](const ManagedLine& l) { return l.isMarker; }) ||
        holdsBlockForAnotherScript(text))
        return std::optional<QByteArray>();
    Result<QByteArray> withBlock = withManagedBlock(text);
    if (!withBlock)
        return withBlock.error();
    return std::optional<QByteArray>(std::move(withBlock).value());
}

Result<void> CodexHookInstaller::install(const QString& token, quint16 port) const {
    // The token is checked before any file is touched.
    if (auto checked = HookScript::checkToken(token, m_scriptPath); !checked)
        return checked;

    // Everything that can refuse the config file runs before anything is written.
    bool exists = false;
    const auto text = readConfig(&exists);
    if (!text)
        return text.error();
    // The plan is computed here only to fail early; the real edit is made again inside
    // HookFiles::edit from whatever is on disk then.
    if (const auto planned = withOurBlock(text.value()); !planned)
        return planned.error();

    if (auto made = HookFiles::makeFolder(QFileInfo(m_configPath).absolutePath()); !made)
        return made;
    if (auto made = HookFiles::makePrivateFolder(QFileInfo(m_scriptPath).absolutePath()); !made)
        return made;
    // A script that names the sender must find it: a new copy goes in before the scripts, and a copy that is
    // no longer built goes out after them.
    const HookSenderCopy sender = senderCopy();
    const bool senderBuilt = sender.hasBuiltProgram();
    if (senderBuilt) {
        if (auto copied = sender.install(); !copied)
            return copied;
    }
    if (auto written = HookFiles::replaceWithMode(m_scriptPath, notifyScript(targetFor(token, port)), 0700);
        !written)
        return written;
    if (!senderBuilt) {
        if (auto removed = sender.install(); !removed)
            return removed;
    }
    // Codex may save the file meanwhile: the edit starts from what is there when it is made.
    return HookFiles::edit(
        m_configPath, [this](const HookFiles::Content& current) -> Result<std::optional<QByteArray>> {
            Result<std::optional<QByteArray>> edited = configWithHooks(current);
            // No backup when the edit failed, changes nothing, or the file did not exist;
            // otherwise the original bytes go to the backup once before the new text is written.
            if (!edited || !edited.value() || !current)
                return edited;
            if (auto backedUp = HookFiles::backUpOnce(backupPath(), *current, m_configPath); !backedUp)
                return backedUp.error();
            return edited;
        });
}

// A file that cannot be read is passed on as absent content.
std::optional<QString> CodexHookInstaller::installLeftOut() const {
    const auto bytes = HookFiles::read(m_configPath);
    return leftOutOf(bytes ? HookFiles::Content(bytes.value()) : HookFiles::Content());
}

// Nothing to report when statusOf finds both our marker and our notify line; any other state gives
// the message naming the marker line.
std::optional<QString> CodexHookInstaller::leftOutOf(const HookFiles::Content& current) const {
    if (statusOf(current) == HookInstallStatus::installed)
        return std::nullopt;
    return QStringLiteral("%1 already holds a \"%2\" block that names another script; it was left unchanged")
        .arg(m_configPath, markerLine());
}

Result<std::optional<QByteArray>>
CodexHookInstaller::configWithHooks(const HookFiles::Content& current) const {
    const Result<QByteArray> checked = checkedText(current);
    if (!checked)
        return checked.error();
    return withOurBlock(checked.value());
}

// A single script: the notify script for the target.
QList<HookInstaller::ScriptFile> CodexHookInstaller::scriptFiles(const HookScript::Target& target) const {
    return {{m_scriptPath, notifyScript(target)}};
}

// The removal runs inside HookFiles::edit, so it starts from the file as it is when the edit is
// made.
Result<void> CodexHookInstaller::uninstall() const {
    return HookFiles::edit(m_configPath,
                           [this](const HookFiles::Content& current) { return withoutOurBlock(current); });
}

Result<std::optional<QByteArray>>
CodexHookInstaller::withoutOurBlock(const HookFiles::Content& current) const {
    // A missing file, or one without our lines, stays as it is.
    const std::optional<QByteArray> unchanged;
    if (!current)
        return unchanged;
    const Result<QByteArray> text = checkedText(current);
    if (!text)
        return text.error();
    const TomlCheck original = parseToml(view(text.value(), text.value().size()));
    if (!original.table)
        return Error{Error::invalidData, QStringLiteral("%1 is not valid TOML (%2); it was left unchanged")
                                             .arg(m_configPath, original.reason)};

    // Only the block install wrote goes (see managedLines); every other byte stays as it is.
    const QByteArray& bytes = text.value();
    const QList<ManagedLine> managed = managedLines(bytes);
    if (managed.isEmpty())
        return unchanged;
    QByteArray result;
    result.reserve(bytes.size());
    qsizetype copied = 0;
    // Copies the bytes between the managed ranges; managedLines gives them in file order without
    // overlap, so copied only moves forward.
    for (const ManagedLine& line : managed) {
        result.append(bytes.constData() + copied, line.start - copied);
        copied = line.end;
    }
    result.append(bytes.constData() + copied, bytes.size() - copied);
    // The rest must read as the same settings without our notify entry.
    const TomlCheck edited = parseToml(view(result, result.size()));
    bool sound = false;
    if (edited.table) {
        // notify is dropped from the expected table only when it is exactly our one-entry array;
        // any other notify must survive the removal unchanged.
        toml::table expected = *original.table;
        if (const toml::array* notify = expected["notify"].as_array();
            notify && notify->size() == 1 &&
            notify->get(0)->value<std::string>() == m_scriptPath.toStdString())
            expected.erase("notify");
        sound = *edited.table == expected;
    }
    // Any difference from the expected settings, or a result that does not parse, refuses the edit
    // and leaves the file unchanged.
    if (!sound)
        return Error{Error::invalidData,
                     QStringLiteral("removing Quorrel's lines would change other settings of %1; it was left "
                                    "unchanged")
                         .arg(m_configPath)};
    return std::optional<QByteArray>(std::move(result));
}

} // namespace quorrel
