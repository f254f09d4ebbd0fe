// SPDX-License-Identifier: MIT
#include "app/x11_window_activation.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

namespace quorrel {

namespace {

// Closes the xcb connection when the owning unique_ptr goes out of scope, so every early return in
// the functions below disconnects.
struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// Owns an xcb reply, which the caller must free with std::free; a null reply (failed request)
// converts to false.
template <typename Reply> struct Owned {
    std::unique_ptr<Reply, decltype(&std::free)> reply;
    explicit Owned(Reply* r) : reply(r, &std::free) {}
    Reply* operator->() const { return reply.get(); }
    explicit operator bool() const { return bool(reply); }
};

// The connection together with the root window of the screen that DISPLAY selects.
struct Display {
    Connection connection;
    xcb_window_t root = 0;
};

// Returns nothing for an empty display, a connection in error, or a screen number past the end of
// the setup's screen list. xcb_connect writes the screen named in DISPLAY into screenNumber:
// ":0.1" gives 1, so the iterator advances once to the second screen.
std::optional<Display> open(const QByteArray& display) {
    if (display.isEmpty())
        return std::nullopt;
    int screenNumber = 0;
    Connection connection(xcb_connect(display.constData(), &screenNumber));
    if (!connection || xcb_connection_has_error(connection.get()) != 0)
        return std::nullopt;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return std::nullopt;
    const xcb_window_t root = screens.data->root;
    return Display{std::move(connection), root};
}

// only_if_exists is 1, so an atom that no client has interned yet comes back as XCB_ATOM_NONE
// instead of being created.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit items of `window`'s property `property` (of type `type`), at most `max`.
QList<quint32> cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                         xcb_atom_t type, uint32_t max) {
    // Reads from offset 0 with `max` counted in 32-bit units, without deleting the property; a
    // failed request or a format other than 32 gives an empty list.
    const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, max), nullptr));
    QList<quint32> values;
    if (!reply || reply->format != 32)
        return values;
    const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply.reply.get()));
    // The value length is in bytes, so dividing by 4 gives the number of 32-bit items.
    const int count = xcb_get_property_value_length(reply.reply.get()) / 4;
    for (int i = 0; i < count; ++i)
        values.append(data[i]);
    return values;
}

} // namespace

X11Activation activateWindowOfProcesses(const QByteArray& display, const QList<qint64>& pids) {
    std::optional<Display> x = open(display);
    if (!x)
        return {};
    xcb_connection_t* connection = x->connection.get();
    const xcb_atom_t clientList = atom(connection, "_NET_CLIENT_LIST");
    const xcb_atom_t wmPid = atom(connection, "_NET_WM_PID");
    const xcb_atom_t activeWindow = atom(connection, "_NET_ACTIVE_WINDOW");
    // Without these atoms no EWMH window manager can be listing windows, which counts as noWindow
    // rather than noDisplay.
    if (clientList == XCB_ATOM_NONE || wmPid == XCB_ATOM_NONE || activeWindow == XCB_ATOM_NONE)
        return {X11Activation::Outcome::noWindow};

    // Ask for every window's pid at once, then read the answers: one round trip, not one per window.
    const QList<quint32> windows = cardinals(connection, x->root, clientList, XCB_ATOM_WINDOW, 16384);
    // Every request is queued before any reply is read, so the replies below arrive in one round
    // trip.
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(std::size_t(windows.size()));
    for (const quint32 window : windows)
        cookies.push_back(xcb_get_property(connection, 0, window, wmPid, XCB_ATOM_CARDINAL, 0, 1));
    X11Activation found{X11Activation::Outcome::noWindow};
    // Ranks are indexes into `pids`, and lower wins; starting at pids.size() lets any match win.
    // With pids {500, 400}, a window of 400 (rank 1) is replaced by a later window of 500 (rank
    // 0). Because of the strict `<`, the first window in client-list order is kept when several
    // share a pid.
    qsizetype bestRank = pids.size();
    for (qsizetype i = 0; i < windows.size(); ++i) {
        const Owned<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection, cookies[std::size_t(i)], nullptr));
        // Windows without a _NET_WM_PID, or whose value is shorter than one item, are skipped.
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.reply.get()) < 4)
            continue;
        const qint64 pid = *static_cast<const quint32*>(xcb_get_property_value(reply.reply.get()));
        const qsizetype rank = pids.indexOf(pid);
        if (rank >= 0 && rank < bestRank) {
            bestRank = rank;
            found = {X11Activation::Outcome::activated, windows[i], pid};
        }
    }
    // No window belongs to any of the pids: noWindow, and nothing is sent.
    if (found.outcome != X11Activation::Outcome::activated)
        return found;

    // EWMH: source 2 (a pager, on the user's behalf) is honoured without the focus-stealing checks an
    // application's own request gets; the time is "now".
    xcb_client_message_event_t message;
    // Zeroed so the unused data words and padding go out as zeros.
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = found.window;
    message.type = activeWindow;
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = 0;
    // Sent to the root with the substructure masks and propagate off, so the window manager that
    // selects those events on the root receives it.
    xcb_send_event(connection, 0, x->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // xcb_send_event neither waits nor reports; asking for the input focus flushes the queue and
    // waits for an answer, so a connection that broke meanwhile shows here as noDisplay.
    const Owned<xcb_get_input_focus_reply_t> synced(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!synced)
        return {X11Activation::Outcome::noDisplay};
    return found;
}

// True once the root's _NET_SUPPORTING_WM_CHECK holds at least one window.
bool x11WindowManagerRunning(const QByteArray& display) {
    std::optional<Display> x = open(display);
    if (!x)
        return false;
    const xcb_atom_t check = atom(x->connection.get(), "_NET_SUPPORTING_WM_CHECK");
    return check != XCB_ATOM_NONE &&
           !cardinals(x->connection.get(), x->root, check, XCB_ATOM_WINDOW, 1).isEmpty();
}

// Reads a single window id from the root's _NET_ACTIVE_WINDOW; an empty or unreadable property
// gives nothing.
std::optional<quint32> activeX11Window(const QByteArray& display) {
    std::optional<Display> x = open(display);
    if (!x)
        return std::nullopt;
    const xcb_atom_t activeWindow = atom(x->connection.get(), "_NET_ACTIVE_WINDOW");
    if (activeWindow == XCB_ATOM_NONE)
        return std::nullopt;
    const QList<quint32> active = cardinals(x->connection.get(), x->root, activeWindow, XCB_ATOM_WINDOW, 1);
    if (active.isEmpty())
        return std::nullopt;
    return active.front();
}

} // namespace quorrel
