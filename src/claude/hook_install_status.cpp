/*
 * Converts HookInstallStatus to and from its case name; parsing compares the text with toText() of
 * each value in turn, exactly and case-sensitively, so "installed" gives installed while
 * "Installed" or "" gives nullopt.
 */
#include "claude/hook_install_status.h"

namespace quorrel {

QString toText(HookInstallStatus status) {
    switch (status) {
    case HookInstallStatus::installed:
        return QStringLiteral("installed");
    case HookInstallStatus::partiallyInstalled:
        return QStringLiteral("partiallyInstalled");
    case HookInstallStatus::notInstalled:
        return QStringLiteral("notInstalled");
    }
    // Reached only by a value outside the three cases, which gets an empty text that no parse
    // accepts back.
    return {};
}

std::optional<HookInstallStatus> hookInstallStatusFromText(QStringView text) {
    for (HookInstallStatus status : {HookInstallStatus::installed, HookInstallStatus::partiallyInstalled,
                                     HookInstallStatus::notInstalled}) {
        if (text == toText(status))
            return status;
    }
    return std::nullopt;
}

} // namespace quorrel
