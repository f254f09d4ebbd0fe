// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "base/hook_timeouts.h"
#include "hooks/hook_files.h"
#include "hooks/hook_install_status.h"
#include "hooks/hook_installer.h"
#include "hooks/hook_script.h"
#include "hooks/hook_sender_copy.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <sys/types.h>

namespace quorrel {

// Connects Claude Code to the bridge by editing the user's Claude Code settings file. Eight hook events run a
// private script that forwards the payload to the bridge's Claude event route; the AskUserQuestion permission
// request runs a second private script that hands the request to the permission route and prints Quorrel's
// decision (or nothing, so that Claude Code asks in its own interface when Quorrel is not there). Each script
// execs the hook sender copied beside it when it is there, and posts with curl itself otherwise. The settings
// file holds only the two script paths, never the bridge token.
//
// Every group the installer writes carries the key "quorrel" holding the marker. Claude Code rewrites the
// settings file itself and may drop keys it does not know, so a group whose single hook runs one of our two
// scripts is ours as well: it is counted, replaced and removed like a marked one. Everything else in the file
// stays as it was read. Runs on the calling thread.
class ClaudeHookInstaller final : public HookInstaller {
public:
    static constexpr int permissionHookTimeoutSeconds =
        int(hook_timeouts::claudePermissionHookTimeout.count());

    // The events whose command group runs the event script, in the order they are written.
    static const QStringList& commandEvents();
    static QString defaultMarker(); // "quorrel-managed"

    ClaudeHookInstaller(QString settingsPath, QString scriptPath, QString permissionScriptPath,
                        QString marker = defaultMarker());

    // <homeFolder>/.claude/settings.json with the scripts in <supportFolder>/Hooks and the token file
    // <supportFolder>/bridge.token.
    static ClaudeHookInstaller forFolders(const QString& homeFolder, const QString& supportFolder);

    // The built hook sender that install copies beside the scripts; HookSenderCopy::besideProgram() unless
    // set.
    void setBuiltSender(const QString& path) override { m_builtSender = path; }
    // The token file the sender reads; bridge.token in the folder above the scripts' unless set.
    void setTokenFilePath(const QString& path) { m_tokenFilePath = path; }
    // The sender's place: beside the event script.
    HookSenderCopy senderCopy() const override;
    // Lets the scripts left behind run without the sender (see HookScript::detachFromSender); for when the
    // sender copy is about to be removed.
    Result<void> detachScriptsFromSender() const override;

    // installed with 9 or more of our groups, partiallyInstalled with 1 to 8, notInstalled with none or when
    // the file cannot be read or understood. Never fails.
    HookInstallStatus status() const override;

    // Whether the sender copy and both scripts are exactly what install would write now for `token` and
    // `port` (an older Quorrel's, or ones for another token, need an update).
    bool filesAreCurrent(const QString& token, quint16 port) const override;

    // Copies the sender, writes both scripts (mode 0700, in a folder of mode 0700), backs the settings file
    // up once, then replaces our groups. A settings file that is not JSON, or whose top level is not an
    // object, is left untouched and reported. The settings file is edited as HookFiles::edit does, so that
    // whatever Claude Code saves meanwhile is kept; a byte order mark at its start stays.
    Result<void> install(const QString& token, quint16 port) const override;
    // Install puts every group in place or fails.
    std::optional<QString> installLeftOut() const override { return std::nullopt; }

    // Removes our groups, and the list of an event where nothing else was (a list the user left empty stays),
    // and "hooks" when nothing else is left in it. No settings file: nothing to do. The scripts and the
    // backup stay. Edited like install.
    Result<void> uninstall() const override;

    const QString& settingsPath() const { return m_settingsPath; }
    const QString& agentConfigPath() const override { return m_settingsPath; }
    QString hooksNoun() const override { return QStringLiteral("hooks"); }
    const QString& scriptPath() const { return m_scriptPath; }
    const QString& permissionScriptPath() const { return m_permissionScriptPath; }
    QString backupPath() const override { return m_settingsPath + QStringLiteral(".quorrel-backup"); }

    QList<ScriptFile> scriptFiles(const HookScript::Target& target) const override;
    Result<std::optional<QByteArray>> configWithHooks(const HookFiles::Content& current) const override {
        return withOurGroups(current);
    }
    Result<std::optional<QByteArray>> configWithoutHooks(const HookFiles::Content& current) const override {
        return withoutOurGroups(current);
    }
    HookInstallStatus statusOf(const HookFiles::Content& current) const override;
    std::optional<QString> leftOutOf(const HookFiles::Content&) const override { return std::nullopt; }

    // The two script texts, as install writes them.
    static QByteArray eventScript(const HookScript::Target& target);
    static QByteArray permissionScript(const HookScript::Target& target);

private:
    bool isManaged(const nlohmann::ordered_json& group) const;
    // The settings file's new text with our groups in it, or without them; nothing when there is nothing to
    // change.
    Result<std::optional<QByteArray>> withOurGroups(const HookFiles::Content& current) const;
    Result<std::optional<QByteArray>> withoutOurGroups(const HookFiles::Content& current) const;
    HookScript::Target targetFor(const QString& token, quint16 port) const;

    QString m_settingsPath;
    QString m_scriptPath;
    QString m_permissionScriptPath;
    QString m_marker;
    QString m_builtSender;
    QString m_tokenFilePath;
};

} // namespace quorrel
