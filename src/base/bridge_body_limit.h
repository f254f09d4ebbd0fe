// SPDX-License-Identifier: MIT
#pragma once

// The largest request body the bridge accepts, free of any include: the hook sender, which is built without
// the C++ standard library, reads no more than this of a payload and sends nothing when there is more.
namespace quorrel {

inline constexpr long long bridgeMaxBodyBytes = 256 * 1024;

} // namespace quorrel
