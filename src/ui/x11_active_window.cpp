// SPDX-License-Identifier: MIT
#include "ui/x11_active_window.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <cstdlib>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

namespace quorrel {
namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t* connection, const QByteArray& name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, quint16(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The first 32-bit value of `property` on `window`, if it has one of `type`.
std::optional<quint32> cardinal(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                xcb_atom_t type) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr));
    if (!reply || reply->type != type || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const quint32*>(xcb_get_property_value(reply.get()));
}

} // namespace

X11ActiveWindow::X11ActiveWindow(QObject* parent) : QObject(parent) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return;
    m_root = screens.data->root;
    m_activeWindowAtom = atom(m_connection, QByteArrayLiteral("_NET_ACTIVE_WINDOW"));
    m_pidAtom = atom(m_connection, QByteArrayLiteral("_NET_WM_PID"));
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11ActiveWindow::readEvents);
    refresh();
    readEvents();
}

X11ActiveWindow::~X11ActiveWindow() {
    delete m_notifier;
    if (m_connection)
        xcb_disconnect(m_connection);
}

std::optional<qint64> X11ActiveWindow::processID() const {
    const qint64 pid = m_pid.load();
    return pid < 0 ? std::nullopt : std::optional<qint64>(pid);
}

void X11ActiveWindow::readEvents() {
    // A refresh waits for its replies, and events that come meanwhile are kept by xcb without waking the
    // notifier again: read until a pass brings no change.
    for (;;) {
        bool changed = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY &&
                reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == m_activeWindowAtom)
                changed = true;
            std::free(event);
        }
        if (xcb_connection_has_error(m_connection)) {
            // The display went away: from now on nothing is known.
            m_notifier->setEnabled(false);
            m_pid = -1;
            return;
        }
        if (!changed)
            return;
        refresh();
    }
}

void X11ActiveWindow::refresh() {
    // Two round trips to a local server, on the GUI thread, once per focus change: as Qt's own do.
    const std::optional<quint32> window = cardinal(m_connection, m_root, m_activeWindowAtom, XCB_ATOM_WINDOW);
    if (!window) {
        m_pid = -1; // the window manager does not say
        return;
    }
    if (*window == XCB_WINDOW_NONE) {
        m_pid = 0;
        return;
    }
    m_pid = qint64(cardinal(m_connection, *window, m_pidAtom, XCB_ATOM_CARDINAL).value_or(0));
}

} // namespace quorrel
