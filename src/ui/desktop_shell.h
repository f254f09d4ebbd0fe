// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace quorrel {

class AppModel;
class AutostartEntry;
class MascotWindowController;
class RootView;
class SessionLocationBox;
class TerminationSignals;

// The desktop application around the model: the tray icon titled "Quorrel" (sparkles, or a question mark
// while a session needs input) whose click opens the status menu as a pop-up, the settings window with the
// same menu, the floating mascot, and the way out. Every way of quitting (the menu, SIGINT/SIGTERM/SIGHUP,
// the session ending) closes the mascot and waits for the services to stop before the event loop ends.
class DesktopShell : public QObject {
    Q_OBJECT
public:
    // Stops the services and calls `done` once they have stopped (on the GUI thread).
    using Stop = std::function<void(std::function<void()> done)>;

    DesktopShell(AppModel* model, Stop stop, QObject* parent = nullptr);
    ~DesktopShell() override;

    // Shows the mascot at its initial place and the tray icon.
    void show();

    MascotWindowController* mascotWindow() const { return m_mascot.get(); }
    QWidget* statusPopup() const { return m_popup; }
    // Where a session is, shown when "go to session" could not bring it forward; nothing until then.
    SessionLocationBox* sessionLocationBox() const;
    void showStatusPopup();
    void showSettingsWindow();

    // The symbol the tray shows for the model's sessions.
    QString traySymbol() const;

    // Closes the mascot, stops the services, then ends the event loop with `exitCode`. Repeated calls while
    // stopping do nothing more.
    void quit(int exitCode = 0);
    // For the session's end and for the event loop ending some other way: stops the services before
    // returning, waiting at most `timeoutMs` for them.
    void stopNow(int timeoutMs = 5000);
    bool isStopped() const { return m_stopped; }

Q_SIGNALS:
    void stopped();

private:
    void refreshTray();
    void showMascotMenu(const QPoint& globalPosition);
    void showSessionLocation(const QString& location);
    RootView* makeRootView(QWidget* parent);
    void beginStop(std::function<void()> then);

    QPointer<AppModel> m_model;
    Stop m_stop;
    std::unique_ptr<AutostartEntry> m_autostart;
    std::unique_ptr<MascotWindowController> m_mascot;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
    QString m_shownTraySymbol;
    QPointer<QWidget> m_popup;
    QPointer<QWidget> m_settings;
    QPointer<SessionLocationBox> m_location;
    TerminationSignals* m_signals = nullptr;
    bool m_stopping = false;
    bool m_stopped = false;
    QList<std::function<void()>> m_afterStop;
};

} // namespace quorrel
