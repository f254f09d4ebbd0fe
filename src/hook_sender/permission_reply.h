// SPDX-License-Identifier: MIT
#pragma once

#include "hook_sender/text.h"

namespace quorrel::hook_sender {

// Whether `body`, a 200 answer to a permission request, is something Claude Code may read as the hook's
// output: an empty object (no decision: Claude Code asks in its terminal) or exactly
//   {"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": {...}}}
// in valid JSON (the two inner keys in either order, white space anywhere JSON allows it). Anything else,
// from a program that is not the bridge or a bridge that went wrong, is not printed: Claude Code then asks in
// its terminal instead of acting on text nobody meant as a decision.
bool isPermissionReply(Text body);

} // namespace quorrel::hook_sender
