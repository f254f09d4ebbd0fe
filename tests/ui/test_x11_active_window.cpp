// SPDX-License-Identifier: MIT
// The focused window's process as a real X server says it (run under Xvfb): the test plays the window
// manager, which names the active window on the root window.
#include "ui/x11_active_window.h"

#include <QTest>
#include <cstdlib>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

using namespace quorrel;

namespace {

// Interns the named atom with only_if_exists set to 0, so the server creates it if no client has
// yet, and blocks for the reply; the reply is released with free through the unique_ptr, and a
// null reply (an error) yields XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, quint16(qstrlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

class TestX11ActiveWindow : public QObject {
    Q_OBJECT

    xcb_connection_t* m_connection = nullptr;
    // Root window of the first screen in the setup; the test writes _NET_ACTIVE_WINDOW here as a
    // window manager would.
    xcb_window_t m_root = 0;
    xcb_atom_t m_active = 0;
    xcb_atom_t m_pid = 0;

    // Creates a 10 x 10 child of the root that is never mapped; with a pid it gets _NET_WM_PID as
    // one 32-bit CARDINAL, and without one the property is simply absent. Nothing is flushed here,
    // so callers flush before the watcher must see the window.
    xcb_window_t makeWindow(std::optional<quint32> pid) {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (pid)
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_pid, XCB_ATOM_CARDINAL, 32, 1,
                                &*pid);
        return window;
    }
    void activate(xcb_window_t window) {
        // Replaces the root's _NET_ACTIVE_WINDOW with a single WINDOW value; the flush sends it
        // now, because the watcher reads through its own connection and the polling comparisons
        // below would otherwise wait on requests still sitting in this client's buffer.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_active, XCB_ATOM_WINDOW, 32, 1,
                            &window);
        xcb_flush(m_connection);
    }

private Q_SLOTS:
    void initTestCase() {
        // With null arguments the display comes from DISPLAY; xcb_connect reports failure through
        // xcb_connection_has_error rather than a null pointer, hence the check below.
        m_connection = xcb_connect(nullptr, nullptr);
        QVERIFY2(!xcb_connection_has_error(m_connection), "needs an X display (run under xvfb-run)");
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_active = atom(m_connection, "_NET_ACTIVE_WINDOW");
        m_pid = atom(m_connection, "_NET_WM_PID");
    }
    void cleanupTestCase() { xcb_disconnect(m_connection); }

    void followsTheActiveWindow() {
        // Clears any active window left on the server, so the first check really starts with none
        // named.
        xcb_delete_property(m_connection, m_root, m_active);
        xcb_flush(m_connection);
        const xcb_window_t terminal = makeWindow(4242);
        const xcb_window_t nameless = makeWindow(std::nullopt);
        xcb_flush(m_connection);
        X11ActiveWindow watch;
        // No window manager has named an active window: the focus cannot be known.
        QVERIFY(!watch.processID().has_value());
        activate(terminal);
        // QTRY_COMPARE keeps running the event loop until the watcher has picked up the property
        // change or the timeout expires.
        QTRY_COMPARE(watch.processID(), std::optional<qint64>(4242));
        activate(nameless);
        // A window without _NET_WM_PID reads as 0, which differs from the empty optional meaning
        // no active window is known at all.
        QTRY_COMPARE(watch.processID(), std::optional<qint64>(0));
        activate(XCB_WINDOW_NONE);
        // Naming no window also gives 0 rather than an empty optional, once a value has been set
        // on the root.
        QTRY_COMPARE(watch.processID(), std::optional<qint64>(0));
        activate(terminal);
        QTRY_COMPARE(watch.processID(), std::optional<qint64>(4242));
        // Known from the start when the window manager has named one already.
        X11ActiveWindow later;
        // A plain QCOMPARE: the value must be there straight after construction, with no event
        // processing.
        QCOMPARE(later.processID(), std::optional<qint64>(4242));
    }

    void withoutADisplayNothingIsKnown() {
        const QByteArray display = qgetenv("DISPLAY");
        // DISPLAY is cleared only while the watcher is built, and put back before QVERIFY, which
        // returns early on failure and would otherwise leave later code without a display.
        qunsetenv("DISPLAY");
        X11ActiveWindow watch;
        qputenv("DISPLAY", display);
        QVERIFY(!watch.processID().has_value());
    }
};

// A QCoreApplication-based main: no GUI is set up, but the event loop the QTRY macros spin is
// still there.
QTEST_GUILESS_MAIN(TestX11ActiveWindow)
#include "test_x11_active_window.moc"
