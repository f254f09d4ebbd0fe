// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

namespace quorrel {

class ClaudeHookInstaller;
class CodexHookInstaller;

// Removes the hook sender copied beside the scripts once neither agent's hooks are installed. The scripts
// themselves stay after an uninstall (an agent session started earlier may still run them): first they are
// made to run under /bin/sh again, where they fall back to curl without the sender.
Result<void> removeUnusedHookSender(const ClaudeHookInstaller& claude, const CodexHookInstaller& codex);

} // namespace quorrel
