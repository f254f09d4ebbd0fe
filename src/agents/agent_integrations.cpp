// SPDX-License-Identifier: MIT
#include "agents/agent_integrations.h"

#include "base/enum_text.h"
#include "claude/claude_hook_installer.h"
#include "codex/codex_hook_installer.h"

#include <QStringList>

#include <array>
#include <cstddef>

namespace quorrel {
namespace {

// Each instantiation's address fills one entry's function pointer, so the table can make
// installers of different types through one signature; the installer is built by its own
// forFolders and moved into a unique_ptr.
template <typename Installer>
std::unique_ptr<HookInstaller> makeInstaller(const QString& homeFolder, const QString& supportFolder) {
    return std::make_unique<Installer>(Installer::forFolders(homeFolder, supportFolder));
}

constexpr std::array integrations{
    AgentIntegration{AgentKind::claudeCode, "claude", &makeInstaller<ClaudeHookInstaller>},
    AgentIntegration{AgentKind::codex, "codex", &makeInstaller<CodexHookInstaller>},
};

// Runs only at compile time: entry i must hold the AgentKind whose value is i, so a lookup can
// index the table by the enum's value; adding a third AgentKind without an entry fails the size
// check (2 != 3) and stops the build.
consteval bool oneEntryPerAgentInOrder() {
    if (integrations.size() != enumValueCount<AgentKind>())
        return false;
    for (std::size_t i = 0; i < integrations.size(); ++i) {
        if (integrations[i].agent != static_cast<AgentKind>(i))
            return false;
    }
    return true;
}
static_assert(oneEntryPerAgentInOrder(), "every AgentKind needs its entry, in the enum's order");

} // namespace

std::span<const AgentIntegration> agentIntegrations() {
    return integrations;
}

QString agentCommandNames(const QString& separator) {
    QStringList names;
    for (const AgentIntegration& integration : integrations)
        names.append(QLatin1String(integration.commandName));
    return names.join(separator);
}

// Each unique_ptr becomes the shared_ptr of its AgentHooks, so every call gives fresh installers.
std::vector<AgentHooks> hookInstallersFor(const QString& homeFolder, const QString& supportFolder) {
    std::vector<AgentHooks> hooks;
    hooks.reserve(integrations.size());
    for (const AgentIntegration& integration : integrations)
        hooks.push_back({integration.agent, integration.makeHookInstaller(homeFolder, supportFolder)});
    return hooks;
}

} // namespace quorrel
