// SPDX-License-Identifier: MIT
#include "hook_sender/hook_role.h"

#include "base/bridge_wire.h"
#include "base/hook_timeout_seconds.h"

namespace quorrel::hook_sender {

Maybe<HookRole> HookRole::named(Text name) {
    // Flags in field order: payloadIsLastArgument, printsAnswerOn200, sendsAgentPid,
    // skipsUnattendedRuns; an event reads standard input and sends the agent pid.
    if (name == bridge_wire::claudeEventRole)
        return HookRole{
            bridge_wire::claudeEventRoute, hook_timeout_seconds::eventCurlMaxTime, false, false, true, false};
    // Only the permission role prints the answer and leaves unattended runs alone.
    if (name == bridge_wire::claudePermissionRole)
        return HookRole{bridge_wire::claudePermissionRoute,
                        hook_timeout_seconds::permissionCurlMaxTime,
                        false,
                        true,
                        true,
                        true};
    // Codex's notify alone takes its payload from the last argument.
    if (name == bridge_wire::codexNotifyRole)
        return HookRole{
            bridge_wire::codexNotifyRoute, hook_timeout_seconds::eventCurlMaxTime, true, false, false, false};
    return {};
}

} // namespace quorrel::hook_sender
