// SPDX-License-Identifier: MIT
#include "hooks/hook_install_status.h"

#include "base/enum_text.h"

namespace quorrel {
namespace {

// Each HookInstallStatus case paired with its text form, which is the case's own name.
constexpr EnumText<HookInstallStatus> hookInstallStatusTexts[] = {
    {HookInstallStatus::installed, "installed"},
    {HookInstallStatus::partiallyInstalled, "partiallyInstalled"},
    {HookInstallStatus::notInstalled, "notInstalled"},
};
// The build stops here if a case of the enum has no row in the table above.
static_assert(hasRowForEveryValue(hookInstallStatusTexts));

} // namespace

// Looks the status up in the table, so any text change is made in the table alone.
QString toText(HookInstallStatus status) {
    return textOf(hookInstallStatusTexts, status);
}

} // namespace quorrel
