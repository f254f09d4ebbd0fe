#include "codex/codex_hook_status.h"

namespace quorrel {

QString toText(CodexHookStatus status) {
    return status == CodexHookStatus::installed ? QStringLiteral("installed")
                                                : QStringLiteral("notInstalled");
}

std::optional<CodexHookStatus> codexHookStatusFromText(QStringView text) {
    for (CodexHookStatus status : {CodexHookStatus::installed, CodexHookStatus::notInstalled}) {
        if (text == toText(status))
            return status;
    }
    return std::nullopt;
}

} // namespace quorrel
