// SPDX-License-Identifier: MIT
#include "agents/hook_sender_cleanup.h"

namespace quorrel {

Result<void> removeUnusedHookSender(const std::vector<AgentHooks>& hooks) {
    for (const AgentHooks& agent : hooks) {
        if (agent.installer->status() != HookInstallStatus::notInstalled)
            return {};
    }
    for (const AgentHooks& agent : hooks) {
        if (auto detached = agent.installer->detachScriptsFromSender(); !detached)
            return detached;
    }
    // Every installer's copy is the same file beside the scripts; each removes it if it is still there.
    for (const AgentHooks& agent : hooks) {
        if (auto removed = agent.installer->senderCopy().remove(); !removed)
            return removed;
    }
    return {};
}

} // namespace quorrel
