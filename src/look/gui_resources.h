// SPDX-License-Identifier: MIT
#pragma once

namespace quorrel {

// Registers the artwork compiled into quorrel_look (":/Mascots/...", ":/icons/..."). A static library's
// resources are only linked in when something refers to them: call this once before any view is made.
void initGuiResources();

} // namespace quorrel
