// SPDX-License-Identifier: MIT
#pragma once

#include "app/demo_state.h"
#include "claude/claude_permission_request.h"

#include <optional>

namespace quorrel {

// The prompt an approval demo state shows, decoded from the payload Claude Code would send for it: a command
// to run, a file to write, an edit, a page to fetch, a plan, an MCP tool call. Nothing for any other state.
std::optional<ClaudePermissionRequest> demoApprovalRequest(DemoState state, const QString& sessionID);

} // namespace quorrel
