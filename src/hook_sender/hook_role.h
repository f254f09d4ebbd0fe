// SPDX-License-Identifier: MIT
#pragma once

#include "hook_sender/maybe.h"
#include "hook_sender/text.h"

namespace quorrel::hook_sender {

// What one installed hook script asks the sender to do: where the payload comes from, which bridge route it
// goes to, how long the whole exchange may take, and whether the answer is printed.
struct HookRole {
    const char* route = "";
    int maxSeconds = 0;
    bool payloadIsLastArgument = false; // else standard input
    bool printsAnswerOn200 = false;
    bool sendsAgentPid = false;
    // A run nobody attends (CLAUDE_CODE_SESSION_ATTENDED=0, e.g. `claude -p`) has no dialog beside the hook
    // and waits for it: such a run is left to decide on its own at once.
    bool skipsUnattendedRuns = false;

    // One of the roles in base/bridge_wire.h.
    static Maybe<HookRole> named(Text name);
};

} // namespace quorrel::hook_sender
