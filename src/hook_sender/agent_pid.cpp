// SPDX-License-Identifier: MIT
#include "hook_sender/agent_pid.h"

namespace quorrel::hook_sender {

std::optional<std::string_view> validAgentPid(const char* value) {
    if (value == nullptr)
        return std::nullopt;
    const std::string_view text(value);
    if (text.empty() || text.size() > 10 || text.front() == '0')
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return text;
}

} // namespace quorrel::hook_sender
