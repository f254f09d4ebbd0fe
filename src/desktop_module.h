// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

// What quorrel looks up in the desktop module: runDesktopApp() behind a C name, so that neither side depends
// on the other's C++ symbols.
extern "C" {
using QuorrelRunDesktopApp = int (*)(int* argc, char** argv, const QStringList* arguments);
inline constexpr char quorrelRunDesktopAppSymbol[] = "quorrel_run_desktop_app";
}
