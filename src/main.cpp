// SPDX-License-Identifier: MIT
#include "app/command_line.h"
#include "app/headless_front_end.h"
#include "app/hooks_command.h"
#include "app/remote_command.h"
#include "app/session_bus_address.h"
#include "base/descriptor_limit.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#ifdef QUORREL_HAVE_GUI
#include "desktop_module_loader.h"
#endif

namespace {

// A display is assumed when either DISPLAY (X11) or WAYLAND_DISPLAY is set and non-empty.
bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char* argv[]) {
    QStringList arguments;
    // Arguments are converted with the local 8-bit encoding; element 0, the program path, is
    // dropped before parsing.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const quorrel::Result<quorrel::CommandLine> parsed = quorrel::CommandLine::parse(arguments.mid(1));
    if (!parsed) {
        QTextStream(stderr) << "quorrel: " << parsed.error().description << "\n\n"
                            << quorrel::CommandLine::usage() << Qt::flush;
        // On a parse error, the reason and the usage go to stderr, and the program exits with the
        // usage error code.
        return quorrel::CommandLine::usageError;
    }
    const quorrel::CommandLine& line = parsed.value();
    QTextStream out(stdout);
    switch (line.command) {
    case quorrel::CommandLine::Command::hooks: {
        // hooks and remote get a QCoreApplication with the application name set; version and help
        // print and return without one.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quorrel"));
        return quorrel::runHooksCommand(line.hooksArguments);
    }
    case quorrel::CommandLine::Command::remote: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quorrel"));
        return quorrel::runRemoteCommand(line.remoteArguments);
    }
    case quorrel::CommandLine::Command::version:
        out << "quorrel " << QStringLiteral(QUORREL_VERSION) << Qt::endl;
        return 0;
    case quorrel::CommandLine::Command::help:
        out << quorrel::CommandLine::usage() << Qt::flush;
        return 0;
    case quorrel::CommandLine::Command::run:
        break;
    }
    // Only the run command reaches this point; the steps below come before either front end
    // starts.
    quorrel::session_bus_address::keepFromAutolaunching();

    // Held hook connections and watched agent processes each take a descriptor.
    quorrel::raiseDescriptorLimit();
#ifdef QUORREL_HAVE_GUI
    if (!line.headless && hasDisplay()) {
        QString error;
        // A loaded module takes over argc, argv and the full argument list. If loading fails, the
        // error is printed and the headless front end runs instead.
        if (const QuorrelRunDesktopApp runDesktopApp = quorrel::loadDesktopModule(&error))
            return runDesktopApp(&argc, argv, &arguments);
        QTextStream(stderr) << "cannot load the desktop front end (" << error << "); running headless"
                            << Qt::endl;
    }
#else
    Q_UNUSED(hasDisplay);
#endif
    // Reached when headless was asked for, when no display is set, when the desktop module could
    // not be loaded, or when the build has no GUI.
    return quorrel::runHeadless(argc, argv, arguments);
}
