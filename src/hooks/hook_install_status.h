// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace quorrel {

// How much of Quorrel's hook configuration an agent's settings hold, the same for every agent (one whose
// hooks are a single setting is never partiallyInstalled). The text form is the case name.
enum class HookInstallStatus { installed, partiallyInstalled, notInstalled };

QString toText(HookInstallStatus status);

} // namespace quorrel
