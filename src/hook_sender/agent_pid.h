// SPDX-License-Identifier: MIT
#pragma once

#include "hook_sender/maybe.h"
#include "hook_sender/text.h"

namespace quorrel::hook_sender {

// `value` when it is a process id as Claude Code's CLAUDE_PID should hold one: a positive decimal number of
// at most 10 digits, without sign or leading zero. Anything else is nothing, so that no odd text reaches the
// request header.
Maybe<Text> validAgentPid(const char* value);

} // namespace quorrel::hook_sender
