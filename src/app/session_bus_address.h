// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

namespace quorrel {

// Which session bus Quorrel uses: the one its environment names, or none. Qt asks for the session bus on its
// own (the tray icon, menus, accessibility, input methods), and when DBUS_SESSION_BUS_ADDRESS is unset and
// there is no per-user bus socket, libdbus "autolaunches" one through dbus-launch: a bus daemon that stays
// after Quorrel quits, one more for every start.
namespace session_bus_address {

// An address that names no bus: every D-Bus library fails to connect to it at once, and none launches one.
inline const QByteArray none = QByteArrayLiteral("disabled:");

// Whether `environment` names a session bus that exists without starting one: DBUS_SESSION_BUS_ADDRESS (other
// than `none`), or the per-user bus socket $XDG_RUNTIME_DIR/bus.
bool named(const QProcessEnvironment& environment);

// Sets DBUS_SESSION_BUS_ADDRESS of this process to `none` unless its environment names a bus. Call before
// anything can ask for the session bus (before the application object is made).
void keepFromAutolaunching();

} // namespace session_bus_address

} // namespace quorrel
