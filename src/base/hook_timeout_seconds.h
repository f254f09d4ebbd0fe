// SPDX-License-Identifier: MIT
#pragma once

// The hook timeouts in whole seconds, free of any include: the hook sender, which is built without the C++
// standard library, reads them from here. hook_timeouts.h gives them as durations, with why each is what it
// is.
namespace quorrel::hook_timeout_seconds {

inline constexpr int permissionHold = 290;
inline constexpr int permissionCurlMaxTime = 295;
inline constexpr int claudePermissionHookTimeout = 300;
inline constexpr int curlConnectTimeout = 1;
inline constexpr int eventCurlMaxTime = 2;

} // namespace quorrel::hook_timeout_seconds
