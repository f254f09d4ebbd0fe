// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "hooks/hook_files.h"
#include "hooks/hook_install_status.h"
#include "hooks/hook_script.h"
#include "hooks/hook_sender_copy.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace quorrel {

// One agent's hook installer as the code that works over every agent sees it: each agent's folder
// implements it, and the agents' list (agents/agent_integrations.h) names one per agent. Runs on the
// calling thread.
class HookInstaller {
public:
    virtual ~HookInstaller() = default;

    // The agent's own file that names our scripts.
    virtual const QString& agentConfigPath() const = 0;
    // What the user reads the hooks as: "hooks", "notify hook".
    virtual QString hooksNoun() const = 0;

    virtual HookInstallStatus status() const = 0;
    // Whether the sender copy and the scripts are exactly what install would write now for `token` and
    // `port`.
    virtual bool filesAreCurrent(const QString& token, quint16 port) const = 0;
    virtual Result<void> install(const QString& token, quint16 port) const = 0;
    // After an install that succeeded: why the hooks are still not in place (a setting of the user's that
    // install leaves alone), or nothing.
    virtual std::optional<QString> installLeftOut() const = 0;
    virtual Result<void> uninstall() const = 0;

    // The built hook sender that install copies beside the scripts.
    virtual void setBuiltSender(const QString& path) = 0;
    // The sender's place beside the scripts.
    virtual HookSenderCopy senderCopy() const = 0;
    // Lets the scripts left behind run without the sender (see HookScript::detachFromSender).
    virtual Result<void> detachScriptsFromSender() const = 0;

    // The same work as functions of file contents, for a driver that reads and writes the files itself (a
    // remote host's, over ssh) and must leave them exactly as install and uninstall do here. None of them
    // touches a file.
    struct ScriptFile {
        QString path;
        QByteArray bytes;
    };
    // The scripts install writes for `target` (mode 0700, in a folder of mode 0700).
    virtual QList<ScriptFile> scriptFiles(const HookScript::Target& target) const = 0;
    // Where install keeps the agent's file as it was before the first change Quorrel made (made once).
    virtual QString backupPath() const = 0;
    // The agent's file with our hooks in it, or without them: its new bytes, nothing when it stays as it is,
    // or why it cannot take the edit safely (the error names the file and says it was left unchanged).
    virtual Result<std::optional<QByteArray>> configWithHooks(const HookFiles::Content& current) const = 0;
    virtual Result<std::optional<QByteArray>> configWithoutHooks(const HookFiles::Content& current) const = 0;
    // What status() and installLeftOut() say of the agent's file when it holds `current`.
    virtual HookInstallStatus statusOf(const HookFiles::Content& current) const = 0;
    virtual std::optional<QString> leftOutOf(const HookFiles::Content& current) const = 0;

protected:
    HookInstaller() = default;
    HookInstaller(const HookInstaller&) = default;
    HookInstaller& operator=(const HookInstaller&) = default;
};

} // namespace quorrel
