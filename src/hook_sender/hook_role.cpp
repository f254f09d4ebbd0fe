// SPDX-License-Identifier: MIT
#include "hook_sender/hook_role.h"

#include "base/hook_timeout_seconds.h"

namespace quorrel::hook_sender {

Maybe<HookRole> HookRole::named(Text name) {
    if (name == "claude-event")
        return HookRole{"/v1/events", hook_timeout_seconds::eventCurlMaxTime, false, false, true, false};
    if (name == "claude-permission")
        return HookRole{"/v1/claude/permission-request",
                        hook_timeout_seconds::permissionCurlMaxTime,
                        false,
                        true,
                        true,
                        true};
    if (name == "codex-notify")
        return HookRole{"/v1/events", hook_timeout_seconds::eventCurlMaxTime, true, false, false, false};
    return {};
}

} // namespace quorrel::hook_sender
