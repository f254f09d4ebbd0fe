// SPDX-License-Identifier: MIT
#include "app/headless_front_end.h"
#include "app/hooks_command.h"
#include "base/descriptor_limit.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#ifdef QUORREL_HAVE_GUI
#include "desktop_module_loader.h"
#endif

namespace {

QString usage() {
    return QStringLiteral(
        "Usage: quorrel [--headless [--json]] [--demo-state STATE]\n"
        "       quorrel hooks status | install [claude|codex] | uninstall [claude|codex]\n"
        "       quorrel --version | --help\n"
        "\n"
        "Follows Claude Code and Codex sessions, shows their questions beside a floating mascot and\n"
        "answers them. Without a display, or with --headless, it runs the bridge and the Codex\n"
        "connection only and prints every session change and pending request (--json: one JSON\n"
        "object per line). --demo-state shows one state without starting any service or changing\n"
        "any configuration. STATE is idle, working, needsInput or an approval card: approvalBash,\n"
        "approvalWrite, approvalEdit, approvalWebFetch, approvalPlan or approvalMcp.\n");
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QStringList options = arguments.mid(1);

    if (!options.isEmpty() && options.first() == u"hooks") {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quorrel"));
        return quorrel::runHooksCommand(options.mid(1));
    }
    QTextStream out(stdout);
    if (options.contains(QStringLiteral("--version"))) {
        out << "quorrel " << QStringLiteral(QUORREL_VERSION) << Qt::endl;
        return 0;
    }
    if (options.contains(QStringLiteral("--help")) || options.contains(QStringLiteral("-h"))) {
        out << usage() << Qt::flush;
        return 0;
    }

    // Held hook connections and watched agent processes each take a descriptor.
    quorrel::raiseDescriptorLimit();
#ifdef QUORREL_HAVE_GUI
    if (!options.contains(QStringLiteral("--headless")) && hasDisplay()) {
        QString error;
        if (const QuorrelRunDesktopApp runDesktopApp = quorrel::loadDesktopModule(&error))
            return runDesktopApp(&argc, argv, &arguments);
        QTextStream(stderr) << "cannot load the desktop front end (" << error << "); running headless"
                            << Qt::endl;
    }
#else
    Q_UNUSED(hasDisplay);
#endif
    return quorrel::runHeadless(argc, argv, arguments);
}
