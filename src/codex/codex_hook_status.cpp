// SPDX-License-Identifier: MIT
#include "codex/codex_hook_status.h"

#include "base/enum_text.h"

namespace quorrel {

// Looks the case up by textOf in the table below, where each text is the case's own name, so
// installed reads "installed".
QString toText(CodexHookStatus status) {
    static constexpr EnumText<CodexHookStatus> codexHookStatusTexts[] = {
        {CodexHookStatus::installed, "installed"},
        {CodexHookStatus::notInstalled, "notInstalled"},
    };
    return textOf(codexHookStatusTexts, status);
}

} // namespace quorrel
