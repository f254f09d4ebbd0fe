// SPDX-License-Identifier: MIT
#pragma once

#include "hooks/hook_installer.h"
#include "model/agent_kind.h"

#include <QString>
#include <memory>
#include <span>
#include <vector>

namespace quorrel {

// What Quorrel knows of one agent where it works over every agent: the hooks command, the menu's hook
// statuses and actions, the coordinator's installers and the hook sender's clean-up all loop over the list
// below. An agent of its own folder adds one entry here.
struct AgentIntegration {
    AgentKind agent;
    // What `quorrel hooks install|uninstall <name>` calls it.
    const char* commandName;
    // Its hook installer for the user's home folder and Quorrel's support folder (the scripts go to
    // <supportFolder>/Hooks, the sender reads <supportFolder>/bridge.token).
    std::unique_ptr<HookInstaller> (*makeHookInstaller)(const QString& homeFolder,
                                                        const QString& supportFolder);
};

// One entry per AgentKind value, in the enum's order (checked when built).
std::span<const AgentIntegration> agentIntegrations();

// Every agent's command name in the list's order, joined by `separator`: "claude|codex".
QString agentCommandNames(const QString& separator);

// One agent's hook installer, shared by whatever acts on it later.
struct AgentHooks {
    AgentKind agent;
    std::shared_ptr<HookInstaller> installer;
};

// Every agent's hook installer for the folders, in the list's order.
std::vector<AgentHooks> hookInstallersFor(const QString& homeFolder, const QString& supportFolder);

} // namespace quorrel
