// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace quorrel {

// How much of Quorrel's Claude Code hook configuration is in place. The text form is the case name.
enum class HookInstallStatus { installed, partiallyInstalled, notInstalled };

QString toText(HookInstallStatus status);

} // namespace quorrel
