#pragma once

#include <QString>
#include <optional>

namespace quorrel {

// How much of Quorrel's Claude Code hook configuration is in place. The text form is the case name.
enum class HookInstallStatus { installed, partiallyInstalled, notInstalled };

QString toText(HookInstallStatus status);
std::optional<HookInstallStatus> hookInstallStatusFromText(QStringView text);

} // namespace quorrel
