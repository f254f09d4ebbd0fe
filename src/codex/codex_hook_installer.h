// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "hooks/hook_files.h"
#include "hooks/hook_install_status.h"
#include "hooks/hook_installer.h"
#include "hooks/hook_script.h"
#include "hooks/hook_sender_copy.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace quorrel {

// Registers a private script as the `notify` program in Codex's config.toml; the script forwards each notify
// payload to the bridge's Codex notify route (by exec'ing the hook sender copied beside it when it is there,
// with curl otherwise). Our setting lives in a two-line block, a marker comment and the
// notify line, placed before the first table header so that it binds at the top level. The installer refuses,
// changing nothing, a file that is not UTF-8 or not valid TOML, or that already sets notify itself, and
// checks the edited text with a TOML parser before writing it. Runs on the calling thread.
class CodexHookInstaller final : public HookInstaller {
public:
    static QString markerLine(); // "# quorrel-managed"
    static QString markerWord(); // "quorrel-managed"

    CodexHookInstaller(QString configPath, QString scriptPath);

    // <homeFolder>/.codex/config.toml with the script in <supportFolder>/Hooks and the token file
    // <supportFolder>/bridge.token.
    static CodexHookInstaller forFolders(const QString& homeFolder, const QString& supportFolder);

    // The built hook sender that install copies beside the script; HookSenderCopy::besideProgram() unless
    // set.
    void setBuiltSender(const QString& path) override { m_builtSender = path; }
    // The token file the sender reads; bridge.token in the folder above the script's unless set.
    void setTokenFilePath(const QString& path) { m_tokenFilePath = path; }
    // The sender's place: beside the script.
    HookSenderCopy senderCopy() const override;
    // Lets the scripts left behind run without the sender (see HookScript::detachFromSender); for when the
    // sender copy is about to be removed.
    Result<void> detachScriptsFromSender() const override;

    // Whether the sender copy and the script are exactly what install would write now for `token` and
    // `port`.
    bool filesAreCurrent(const QString& token, quint16 port) const override;

    // installed when the file holds the marker line and names the script; every read problem is notInstalled.
    HookInstallStatus status() const override;

    // Copies the sender, writes the script (mode 0700, in a folder of mode 0700) and, unless the block is
    // already there, backs the file up once and inserts the block. The file is edited as HookFiles::edit
    // does, so that whatever Codex saves meanwhile is kept.
    Result<void> install(const QString& token, quint16 port) const override;
    // An earlier block of ours that names another script is left as the user may have edited it: install
    // succeeds and the hook is still not ours.
    std::optional<QString> installLeftOut() const override;

    // Removes our block (the marker line and our notify line below it) and a notify line of ours without the
    // marker; every other line stays as it was, a marker line that does not head our block too. No file:
    // nothing to do. Edited like install.
    Result<void> uninstall() const override;

    const QString& configPath() const { return m_configPath; }
    const QString& agentConfigPath() const override { return m_configPath; }
    QString hooksNoun() const override { return QStringLiteral("notify hook"); }
    const QString& scriptPath() const { return m_scriptPath; }
    QString backupPath() const override { return m_configPath + QStringLiteral(".quorrel-backup"); }

    QList<ScriptFile> scriptFiles(const HookScript::Target& target) const override;
    Result<std::optional<QByteArray>> configWithHooks(const HookFiles::Content& current) const override;
    Result<std::optional<QByteArray>> configWithoutHooks(const HookFiles::Content& current) const override {
        return withoutOurBlock(current);
    }
    HookInstallStatus statusOf(const HookFiles::Content& current) const override;
    std::optional<QString> leftOutOf(const HookFiles::Content& current) const override;

    // The script text as install writes it.
    static QByteArray notifyScript(const HookScript::Target& target);

    // `text` (a config.toml without our block) with the block inserted, or the reason it cannot take one.
    Result<QByteArray> withManagedBlock(const QByteArray& text) const;

private:
    // The script path as it stands inside a TOML basic string.
    QString escapedScriptPath() const;
    HookScript::Target targetFor(const QString& token, quint16 port) const;
    Result<QByteArray> readConfig(bool* exists) const;
    // The file's text (empty when there is no file), or why it cannot be edited.
    Result<QByteArray> checkedText(const HookFiles::Content& content) const;
    // The new text with our block, or nothing when it has one already (or a block naming another script).
    Result<std::optional<QByteArray>> withOurBlock(const QByteArray& text) const;
    // The new text without our lines, or nothing when it holds none of them.
    Result<std::optional<QByteArray>> withoutOurBlock(const HookFiles::Content& current) const;
    // Whether a marker line at the top level stands right above a notify line that names another script:
    // the block of an installation elsewhere.
    bool holdsBlockForAnotherScript(const QByteArray& bytes) const;
    // The lines of the block install writes, as found in `bytes`, at the top level of the file: a whole line
    // reading exactly `notify = ["<script>"]`, and the marker line when it stands right above it. A marker
    // line anywhere else is the user's, and so is anything that merely looks like ours (inside a user's
    // multi-line string, say).
    struct ManagedLine {
        qsizetype start = 0;
        qsizetype end = 0; // past its line break
        bool isMarker = false;
    };
    QList<ManagedLine> managedLines(const QByteArray& bytes) const;

    QString m_configPath;
    QString m_scriptPath;
    QString m_builtSender;
    QString m_tokenFilePath;
};

} // namespace quorrel
