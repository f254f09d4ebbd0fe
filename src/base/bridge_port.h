// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QtGlobal>

namespace quorrel {

// The loopback port of the bridge, the one every installed hook script posts to.
inline constexpr quint16 defaultBridgePort = 7824;

// Environment variable that moves the bridge off the default port (tests run the program next to a real
// Quorrel).
inline constexpr char bridgePortVariable[] = "QUORREL_PORT";

// The bridge port from QUORREL_PORT, or defaultBridgePort when it is not set. Anything but a number from 1 to
// 65535 is an error whose description says so.
Result<quint16> bridgePortFromEnvironment();

} // namespace quorrel
