// SPDX-License-Identifier: MIT
#include "hook_sender/hook_role.h"

#include "base/hook_timeouts.h"

namespace quorrel::hook_sender {

std::optional<HookRole> HookRole::named(std::string_view name) {
    if (name == "claude-event")
        return HookRole{"/v1/events", hook_timeouts::eventCurlMaxTime, false, false, true};
    if (name == "claude-permission")
        return HookRole{"/v1/claude/permission-request", hook_timeouts::permissionCurlMaxTime, false, true,
                        true};
    if (name == "codex-notify")
        return HookRole{"/v1/events", hook_timeouts::eventCurlMaxTime, true, false, false};
    return std::nullopt;
}

} // namespace quorrel::hook_sender
