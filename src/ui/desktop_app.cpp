#include "ui/desktop_app.h"

#include "app/app_coordinator.h"
#include "app/app_model.h"
#include "app/bridge_health_probe.h"
#include "app/demo_state.h"
#include "look/gui_resources.h"
#include "look/symbol_icon.h"
#include "ui/desktop_diagnostics.h"
#include "ui/desktop_shell.h"

#include <QApplication>
#include <QIcon>
#include <QTextStream>
#include <QTimer>

namespace quorrel {
namespace {

constexpr quint16 bridgePort = 7824;

// On Wayland the mascot could neither stay above other windows nor place itself; XWayland can do both.
void preferXcbOnWayland() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

} // namespace

int runDesktopApp(int& argc, char** argv, const QStringList& arguments) {
    preferXcbOnWayland();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorrel"));
    QApplication::setApplicationVersion(QStringLiteral(QUORREL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quorrel"));
    QApplication::setQuitOnLastWindowClosed(false);
    initGuiResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quorrel.svg")));

    const DemoState demo = demoStateFromArguments(arguments);
    if (demo == DemoState::off && BridgeHealthProbe::answers(bridgePort)) {
        QTextStream(stdout) << "Quorrel is already running" << Qt::endl;
        return 0;
    }

    AppModel model;
    AppCoordinator coordinator(&model);
    DesktopShell shell(&model,
                       [&coordinator](std::function<void()> done) { coordinator.stop(std::move(done)); });
    DesktopDiagnostics diagnostics(&model, &shell);
    shell.show();
    QTimer::singleShot(0, &coordinator, [&coordinator, demo] { coordinator.start(demo); });
    return app.exec();
}

} // namespace quorrel
