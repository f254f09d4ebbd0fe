// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace quorrel::hook_sender {

// What one installed hook script asks the sender to do: where the payload comes from, which bridge route it
// goes to, how long the whole exchange may take, and whether the answer is printed.
struct HookRole {
    const char* route = "";
    std::chrono::seconds maxTime{0};
    bool payloadIsLastArgument = false; // else standard input
    bool printsAnswerOn200 = false;
    bool sendsAgentPid = false;

    // "claude-event", "claude-permission" or "codex-notify".
    static std::optional<HookRole> named(std::string_view name);
};

} // namespace quorrel::hook_sender
