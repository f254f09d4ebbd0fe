// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace quorrel {

// The X11 part of going to a session, by xcb alone (no GUI library): finds the top-level window whose
// _NET_WM_PID is the first of `pids` that owns one (the agent's own, else its nearest ancestor: a terminal
// emulator owns the window its shell and agent run in) among the window manager's _NET_CLIENT_LIST, and asks
// the window manager to activate it with a _NET_ACTIVE_WINDOW client message. Works under XWayland too.
// It makes round trips to the X server: call it off the GUI and services threads.
struct X11Activation {
    enum class Outcome { activated, noDisplay, noWindow };
    Outcome outcome = Outcome::noDisplay;
    quint32 window = 0; // the window activated
    qint64 pid = 0;     // the process that owns it
};

// `display` as DISPLAY holds it (":0"); empty: no X11 at all.
X11Activation activateWindowOfProcesses(const QByteArray& display, const QList<qint64>& pids);

// Whether an EWMH window manager manages the screen (_NET_SUPPORTING_WM_CHECK on the root window).
bool x11WindowManagerRunning(const QByteArray& display);

// The window the window manager says is active, for tests and for telling whether the user looks at a window;
// nothing without a display or an answer.
std::optional<quint32> activeX11Window(const QByteArray& display);

} // namespace quorrel
