// SPDX-License-Identifier: MIT
#include "agents/hook_sender_cleanup.h"

#include "claude/claude_hook_installer.h"
#include "codex/codex_hook_installer.h"

namespace quorrel {

Result<void> removeUnusedHookSender(const ClaudeHookInstaller& claude, const CodexHookInstaller& codex) {
    if (claude.status() != HookInstallStatus::notInstalled || codex.status() != CodexHookStatus::notInstalled)
        return {};
    if (auto detached = claude.detachScriptsFromSender(); !detached)
        return detached;
    if (auto detached = codex.detachScriptsFromSender(); !detached)
        return detached;
    if (auto removed = claude.senderCopy().remove(); !removed)
        return removed;
    return codex.senderCopy().remove();
}

} // namespace quorrel
