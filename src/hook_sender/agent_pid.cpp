// SPDX-License-Identifier: MIT
#include "hook_sender/agent_pid.h"

namespace quorrel::hook_sender {

Maybe<Text> validAgentPid(const char* value) {
    if (value == nullptr)
        return {};
    const Text text(value);
    // At most ten digits and no leading zero: "0" and "0123" are refused here, a sign or a blank
    // by the loop below.
    if (text.empty() || text.size() > 10 || text.front() == '0')
        return {};
    for (const char c : text) {
        if (c < '0' || c > '9')
            return {};
    }
    return text;
}

} // namespace quorrel::hook_sender
