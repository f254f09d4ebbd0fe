// SPDX-License-Identifier: MIT
#pragma once

#include "agents/agent_integrations.h"
#include "base/error.h"

#include <vector>

namespace quorrel {

// Removes the hook sender copied beside the scripts once no agent's hooks are installed. The scripts
// themselves stay after an uninstall (an agent session started earlier may still run them): first they are
// made to run under /bin/sh again, where they fall back to curl without the sender.
Result<void> removeUnusedHookSender(const std::vector<AgentHooks>& hooks);

} // namespace quorrel
