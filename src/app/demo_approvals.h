// SPDX-License-Identifier: MIT
#pragma once

#include "app/demo_state.h"
#include "model/agent_question.h"

namespace quorrel {

// The approval an approval demo state asks for, as Claude Code would ask it: a command to run, a file to
// write, an edit, a page to fetch, a plan, an MCP tool call. Any other state gets an empty question.
AgentQuestion demoApprovalQuestion(DemoState state);

} // namespace quorrel
