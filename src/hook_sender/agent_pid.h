// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string_view>

namespace quorrel::hook_sender {

// `value` when it is a process id as Claude Code's CLAUDE_PID should hold one: a positive decimal number of
// at most 10 digits, without sign or leading zero. Anything else is nothing, so that no odd text reaches the
// request header.
std::optional<std::string_view> validAgentPid(const char* value);

} // namespace quorrel::hook_sender
