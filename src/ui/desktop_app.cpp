// SPDX-License-Identifier: MIT
#include "ui/desktop_app.h"

#include "app/app_coordinator.h"
#include "app/app_model.h"
#include "app/bridge_health_probe.h"
#include "app/demo_state.h"
#include "app/system_notification_sender.h"
#include "app/tray_host_hint.h"
#include "base/bridge_port.h"
#include "look/gui_resources.h"
#include "look/symbol_icon.h"
#include "ui/desktop_diagnostics.h"
#include "ui/desktop_shell.h"
#include "ui/x11_active_window.h"

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QTimer>

namespace quorrel {
namespace {

// On Wayland the mascot could neither stay above other windows nor place itself; XWayland can do both.
void preferXcbOnWayland() {
    // A platform the user chose explicitly always wins.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    // Only when both a Wayland and an X display are present, which means XWayland is there to fall
    // back on.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

} // namespace

int runDesktopApp(int& argc, char** argv, const QStringList& arguments) {
    // Must run before the QApplication is built, because that is when Qt picks its platform
    // plugin.
    preferXcbOnWayland();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorrel"));
    QApplication::setApplicationVersion(QStringLiteral(QUORREL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quorrel"));
    // Closing the mascot or a menu window must not end the app; quitting goes through DesktopShell
    // so the services stop first.
    QApplication::setQuitOnLastWindowClosed(false);
    initGuiResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quorrel.svg")));

    // A malformed bridge port is reported on stderr and ends the process with exit code 2, before
    // any window exists.
    const Result<quint16> port = bridgePortFromEnvironment();
    if (!port) {
        QTextStream(stderr) << port.error().description << Qt::endl;
        return 2;
    }
    AppCoordinatorOptions options;
    options.port = port.value();

    const DemoState demo = demoStateFromArguments(arguments);
    // Demo mode skips the check, so it can run beside a Quorrel that is already answering on the
    // port.
    if (demo == DemoState::off && BridgeHealthProbe::answers(options.port)) {
        QTextStream(stdout) << "Quorrel is already running" << Qt::endl;
        return 0;
    }

    X11ActiveWindow activeWindow; // outlives the coordinator, which asks it
    options.activeWindow = &activeWindow;
    AppModel model;
    AppCoordinator coordinator(&model, options);
    DesktopShell shell(&model,
                       [&coordinator](std::function<void()> done) { coordinator.stop(std::move(done)); });
    DesktopDiagnostics diagnostics(&model, &shell);
    shell.show();
    // On GNOME without the AppIndicator extension the tray icon shows nowhere: say once where the menu is.
    if (demo == DemoState::off) {
        SystemNotificationSender notifications;
        TrayHostHint().postIfNeeded(qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                    QSystemTrayIcon::isSystemTrayAvailable(), notifications);
    }
    // Deferred until the event loop is running, so the services start after the shell and its
    // windows exist.
    QTimer::singleShot(0, &coordinator, [&coordinator, demo] { coordinator.start(demo); });
    // Returns the code that DesktopShell::quit hands to QCoreApplication::exit once the services
    // have stopped.
    return app.exec();
}

} // namespace quorrel
