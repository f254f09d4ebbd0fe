// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

namespace quorrel {

// The desktop front end: tray icon, floating mascot, status menu and every service, until the user quits.
//
// Called by main() for a normal start with a display. `argc`/`argv` are main's own (the QApplication made
// here keeps referring to them, hence the reference); `arguments` is the whole command line, program path
// first, as QCoreApplication::arguments() gives it. No QCoreApplication may exist yet: this function makes
// the QApplication (main() has already answered "--version" and "--help"). Prefers the xcb platform on a
// Wayland session where XWayland is available (so the mascot can stay on top and place itself), finds an
// already running Quorrel (GET /healthz on 127.0.0.1 at the bridge port, QUORREL_PORT or 7824) and then
// prints "Quorrel is already running" and returns 0.
//
// Returns the process exit code, after the services have stopped.
int runDesktopApp(int& argc, char** argv, const QStringList& arguments);

} // namespace quorrel
