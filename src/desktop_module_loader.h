// SPDX-License-Identifier: MIT
#pragma once

#include "desktop_module.h"

#include <QString>

namespace quorrel {

// Finds and loads the desktop module: beside the program in a build tree, else where it is installed
// (relative to the program, so that an installation can be moved). Never a path from the environment or the
// working directory. Nothing when it cannot be loaded; `error` then says why.
QuorrelRunDesktopApp loadDesktopModule(QString* error);

} // namespace quorrel
