// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "hooks/hook_install_status.h"
#include "hooks/hook_sender_copy.h"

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

protected:
    HookInstaller() = default;
    HookInstaller(const HookInstaller&) = default;
    HookInstaller& operator=(const HookInstaller&) = default;
};

} // namespace quorrel
