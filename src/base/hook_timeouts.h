// SPDX-License-Identifier: MIT
#pragma once

#include "base/hook_timeout_seconds.h"

#include <chrono>

namespace quorrel::hook_timeouts {

// The one table of hook timeouts. A Claude Code permission request passes three clocks on its way: Quorrel
// holds it for the user, the hook script's curl gives up a little later, and Claude Code kills the hook a
// little after that. Each must run out before the next, so that the user's late answer (or Quorrel's
// fallback) still reaches Claude Code as the hook's output instead of being cut off.

using std::chrono::seconds;

// How long Quorrel holds a waiting permission request (and a Codex approval) before answering with the
// fallback.
inline constexpr seconds permissionHold{hook_timeout_seconds::permissionHold};
// curl --max-time of the permission script.
inline constexpr seconds permissionCurlMaxTime{hook_timeout_seconds::permissionCurlMaxTime};
// The "timeout" Claude Code is given for the permission hook command.
inline constexpr seconds claudePermissionHookTimeout{hook_timeout_seconds::claudePermissionHookTimeout};

// curl --connect-timeout of every hook script: the bridge is on loopback, so a connection either opens at
// once or nobody is listening.
inline constexpr seconds curlConnectTimeout{hook_timeout_seconds::curlConnectTimeout};
// curl --max-time of the scripts that only forward an event: the agent must never be held up.
inline constexpr seconds eventCurlMaxTime{hook_timeout_seconds::eventCurlMaxTime};

static_assert(permissionHold < permissionCurlMaxTime,
              "Quorrel must answer before the hook script's curl gives up");
static_assert(permissionCurlMaxTime < claudePermissionHookTimeout,
              "the hook script must finish before Claude Code kills it");
static_assert(curlConnectTimeout < eventCurlMaxTime && eventCurlMaxTime < permissionHold);

} // namespace quorrel::hook_timeouts
