#pragma once

#include <QString>
#include <optional>

namespace quorrel {

// Whether Codex's notify setting runs Quorrel's script. The text form is the case name.
enum class CodexHookStatus { installed, notInstalled };

QString toText(CodexHookStatus status);
std::optional<CodexHookStatus> codexHookStatusFromText(QStringView text);

} // namespace quorrel
