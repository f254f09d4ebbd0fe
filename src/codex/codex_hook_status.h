// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace quorrel {

// Whether Codex's notify setting runs Quorrel's script. The text form is the case name.
enum class CodexHookStatus { installed, notInstalled };

QString toText(CodexHookStatus status);

} // namespace quorrel
