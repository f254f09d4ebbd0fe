// SPDX-License-Identifier: MIT
// The desktop front end as a module of its own, loaded by quorrel only when it shows a desktop: a headless
// start then never maps Qt Widgets, Gui, Multimedia and what they pull in (X11, OpenGL, codecs), about a
// third of its resident memory.
#include "desktop_module.h"

#include "ui/desktop_app.h"

extern "C" Q_DECL_EXPORT int quorrel_run_desktop_app(int* argc, char** argv, const QStringList* arguments) {
    return quorrel::runDesktopApp(*argc, argv, *arguments);
}
