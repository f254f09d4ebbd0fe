// SPDX-License-Identifier: MIT
#pragma once

#include "app/active_window.h"

#include <QObject>
#include <atomic>

struct xcb_connection_t;
class QSocketNotifier;

namespace quorrel {

// The focused window's process on an X display (also XWayland), from the window manager's
// _NET_ACTIVE_WINDOW and that window's _NET_WM_PID. A connection of its own follows the root window's
// property changes on the GUI thread, so that processID(), asked from any thread, answers from what is
// already known and never waits for the X server. Without a display, or under a window manager that does not
// name the active window, the focus cannot be known.
class X11ActiveWindow : public QObject, public ActiveWindow {
    Q_OBJECT
public:
    // Connects to $DISPLAY; does nothing more without one.
    explicit X11ActiveWindow(QObject* parent = nullptr);
    ~X11ActiveWindow() override;

    std::optional<qint64> processID() const override;

private:
    void readEvents();
    void refresh();

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    quint32 m_root = 0;
    quint32 m_activeWindowAtom = 0;
    quint32 m_pidAtom = 0;
    // -1: unknown; else as processID() says.
    std::atomic<qint64> m_pid{-1};
};

} // namespace quorrel
