// SPDX-License-Identifier: MIT
#include "ui/desktop_shell.h"

#include "app/app_model.h"
#include "app/termination_signals.h"
#include "look/symbol_icon.h"
#include "look/theme.h"
#include "mascot/draggable_hosting_view.h"
#include "mascot/mascot_window_controller.h"
#include "model/aggregate_state.h"
#include "ui/autostart_entry.h"
#include "ui/questions_panel.h"
#include "ui/root_view.h"
#include "ui/session_location_box.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <csignal>

namespace quorrel {
namespace {

// The pop-up that opens from the tray icon: the status menu without a frame, closing when clicked outside.
class StatusPopup : public QWidget {
public:
    explicit StatusPopup(QWidget* parent = nullptr)
        : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
        // Only what the content paints is visible; the window itself draws no background.
        setAttribute(Qt::WA_TranslucentBackground);
        // Hiding keeps the widget, so showStatusPopup can reuse the same one each time.
        setAttribute(Qt::WA_DeleteOnClose, false);
        setWindowTitle(QStringLiteral("Quorrel"));
        setStyleSheet(Theme::styleSheet());
    }
};

// Returns a rectangle of the given size inside the available area of the anchor's screen, at least
// 4 px from every edge.
QRect placeNear(const QRect& anchor, QSize size) {
    QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, a fixed 1280x800 area stands in.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    QPoint topLeft;
    if (anchor.isValid()) {
        // Below a tray at the top of the screen, above one at the bottom.
        topLeft = QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 6);
        // For an anchor of (1800,1060,24x24) on a 1920x1080 screen and a 440x640 popup: x =
        // 1812-220 = 1592 and y = 1060-6-640 = 414, because the anchor's centre lies below the
        // screen's middle; the clamp below then pulls x back to 1919-440-4 = 1475.
        if (anchor.center().y() > area.center().y())
            topLeft.setY(anchor.top() - 6 - size.height());
    } else {
        // With no tray geometry, the popup goes to the top right corner, 12 px in.
        topLeft = QPoint(area.right() - size.width() - 12, area.top() + 12);
    }
    // The max keeps the upper bound no lower than the lower one, which std::clamp requires; a
    // popup wider than the area is pinned 4 px from the left edge.
    topLeft.setX(
        std::clamp(topLeft.x(), area.left() + 4, std::max(area.left() + 4, area.right() - size.width() - 4)));
    topLeft.setY(
        std::clamp(topLeft.y(), area.top() + 4, std::max(area.top() + 4, area.bottom() - size.height() - 4)));
    return {topLeft, size};
}

} // namespace

DesktopShell::DesktopShell(AppModel* model, Stop stop, QObject* parent)
    : QObject(parent), m_model(model), m_stop(std::move(stop)),
      m_autostart(std::make_unique<AutostartEntry>()) {
    m_mascot = std::make_unique<MascotWindowController>(model, new QuestionsPanel(model));
    connect(m_mascot.get(), &MascotWindowController::contextMenuRequested, this,
            &DesktopShell::showMascotMenu);

    // Without a tray, m_tray stays null and the mascot's context menu is the only way to the menus
    // and to Quit.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        m_tray->setToolTip(QStringLiteral("Quorrel"));
        // A QMenu cannot take this QObject as its parent, so it has none and the destructor
        // deletes it.
        m_trayMenu = new QMenu;
        m_trayMenu->addAction(QStringLiteral("Show Status"), this, &DesktopShell::showStatusPopup);
        m_trayMenu->addAction(QStringLiteral("Settings\u2026"), this, &DesktopShell::showSettingsWindow);
        m_trayMenu->addSeparator();
        m_trayMenu->addAction(QStringLiteral("Quit Quorrel"), this, [this] { quit(); });
        m_tray->setContextMenu(m_trayMenu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A click or a double click toggles the popup; the context-menu reason is left to the
            // tray menu.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                if (m_popup && m_popup->isVisible())
                    m_popup->hide();
                else
                    showStatusPopup();
            }
        });
        connect(model, &AppModel::sessionsChanged, this, &DesktopShell::refreshTray);
        // Sets the first icon before show(); because m_shownTraySymbol starts empty, this first
        // call always draws.
        refreshTray();
    }

    connect(model, &AppModel::wentToSession, this,
            [this](const QString&, bool reached, const QString& location) {
                // Only a session that could not be brought forward gets the location box.
                if (!reached)
                    showSessionLocation(location);
            });

    m_signals = new TerminationSignals({SIGINT, SIGTERM, SIGHUP}, this);
    connect(m_signals, &TerminationSignals::received, this, [this] { quit(); });

    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app) {
        // Logging out: the session manager may end the process right after this, so stop the services now.
        connect(
            app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { stopNow(); },
            Qt::DirectConnection);
        // Covers the event loop ending without quit(); after a normal quit, m_stopped is already
        // true and stopNow returns at once.
        connect(
            app, &QCoreApplication::aboutToQuit, this, [this] { stopNow(); }, Qt::DirectConnection);
    }
}

// These widgets have no parent, so they are deleted here; a QPointer already cleared by an earlier
// deletion is null, and deleting null does nothing.
DesktopShell::~DesktopShell() {
    delete m_trayMenu;
    delete m_popup;
    delete m_settings;
    delete m_location;
}

SessionLocationBox* DesktopShell::sessionLocationBox() const {
    return m_location;
}

void DesktopShell::showSessionLocation(const QString& location) {
    // Made on first need, then reused and refilled for each later location.
    if (!m_location)
        m_location = new SessionLocationBox;
    m_location->setLocation(location);
    m_location->show();
    m_location->raise();
    m_location->activateWindow();
}

void DesktopShell::show() {
    m_mascot->showPanel();
    if (m_tray)
        m_tray->show();
}

QString DesktopShell::traySymbol() const {
    // The question mark appears only when the sessions' aggregate state is needsInput; every other
    // state, and a model that is gone, shows sparkles.
    if (m_model && aggregateState(m_model->sessions()) == AgentSessionState::needsInput)
        return QStringLiteral("questionmark.circle.fill");
    return QStringLiteral("sparkles");
}

void DesktopShell::refreshTray() {
    if (!m_tray)
        return;
    const QString symbol = traySymbol();
    // Drawing the icon is not free, and most session events leave the symbol as it was.
    if (symbol == m_shownTraySymbol)
        return;
    m_shownTraySymbol = symbol;
    // The colour follows the symbol: accent for sparkles, orange for the question mark.
    const QColor colour = symbol == QStringLiteral("sparkles") ? Theme::accent() : Theme::orange();
    m_tray->setIcon(SymbolIcon::icon(symbol, colour));
}

RootView* DesktopShell::makeRootView(QWidget* parent) {
    // The popup and the settings window each get their own RootView, and both share this shell's
    // single autostart entry.
    auto* view = new RootView(m_model, m_autostart.get(), parent);
    connect(view, &RootView::quitRequested, this, [this] { quit(); });
    return view;
}

void DesktopShell::showStatusPopup() {
    // Built once at 440x640 and kept across hides.
    if (!m_popup) {
        m_popup = new StatusPopup;
        auto* layout = new QVBoxLayout(m_popup);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(makeRootView(m_popup));
        m_popup->resize(440, 640);
    }
    // Placed again on every opening, because the tray may have moved; when there is no tray, an
    // invalid anchor sends the popup to the corner.
    const QRect anchor = m_tray ? m_tray->geometry() : QRect();
    m_popup->setGeometry(placeNear(anchor, m_popup->size()));
    m_popup->show();
    m_popup->raise();
    m_popup->activateWindow();
}

void DesktopShell::showSettingsWindow() {
    if (!m_settings) {
        // A top-level window with no parent, built once and deleted in the destructor.
        m_settings = new QWidget(nullptr, Qt::Window);
        m_settings->setWindowTitle(QStringLiteral("Quorrel"));
        m_settings->setAttribute(Qt::WA_DeleteOnClose, false);
        QPalette palette = m_settings->palette();
        palette.setColor(QPalette::Window, QColor(0xee, 0xf0, 0xf4));
        m_settings->setPalette(palette);
        auto* layout = new QVBoxLayout(m_settings);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->addWidget(makeRootView(m_settings));
        m_settings->resize(460, 620);
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

// Without a system tray this menu is the only way to the status menu and to Quit.
void DesktopShell::showMascotMenu(const QPoint& globalPosition) {
    QMenu menu;
    // This entry opens the settings window, which holds the same root view as the popup.
    menu.addAction(QStringLiteral("Show Status\u2026"), this, &DesktopShell::showSettingsWindow);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Quit Quorrel"), this, [this] { quit(); });
    // Blocks in a nested loop until an action is chosen or the menu is dismissed.
    menu.exec(globalPosition);
}

// Only the first call while not stopped hides the windows and asks the services to stop; later
// calls just queue `then`, and once stopped, the queued callbacks run at once.
void DesktopShell::beginStop(std::function<void()> then) {
    if (then)
        m_afterStop.append(std::move(then));
    if (m_stopped) {
        // The list is emptied before the callbacks run, so a callback that calls beginStop again
        // queues onto a fresh list instead of re-running this one.
        const auto waiting = std::exchange(m_afterStop, {});
        for (const auto& callback : waiting)
            callback();
        return;
    }
    if (m_stopping)
        return;
    m_stopping = true;
    m_mascot->closePanel();
    if (m_popup)
        m_popup->hide();
    if (m_settings)
        m_settings->hide();
    if (m_tray)
        m_tray->hide();
    // The QPointer turns a late `done` after the shell is destroyed into a no-op, and the
    // m_stopped check ignores a second `done`.
    auto finished = [self = QPointer<DesktopShell>(this)] {
        if (!self || self->m_stopped)
            return;
        self->m_stopped = true;
        Q_EMIT self->stopped();
        const auto waiting = std::exchange(self->m_afterStop, {});
        for (const auto& callback : waiting)
            callback();
    };
    // With no stop function, the shell counts as stopped synchronously, inside this call.
    if (m_stop)
        m_stop(finished);
    else
        finished();
}

void DesktopShell::quit(int exitCode) {
    // QCoreApplication::exit is called only from the stop callbacks, so the event loop keeps
    // running until the services are down.
    beginStop([exitCode] { QCoreApplication::exit(exitCode); });
}

void DesktopShell::stopNow(int timeoutMs) {
    // Returns at once once stopped, which keeps the aboutToQuit call after a normal quit from
    // blocking.
    if (m_stopped)
        return;
    beginStop({});
    // Serves events until the services have stopped. Not a nested QEventLoop: once QCoreApplication::exit()
    // has been called, such a loop returns at once, and this also runs while the application is quitting.
    QDeadlineTimer deadline(timeoutMs);
    // Fires every 50 ms so that WaitForMoreEvents wakes up and the deadline is checked even when
    // no other event arrives.
    QTimer wake;
    wake.start(50);
    // User input is held back while waiting; when the deadline expires, the function returns with
    // m_stopped still false.
    while (!m_stopped && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
}

} // namespace quorrel
