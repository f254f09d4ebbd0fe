// SPDX-License-Identifier: MIT
#include "app/session_bus_address.h"

#include <QFileInfo>

namespace quorrel::session_bus_address {

bool named(const QProcessEnvironment& environment) {
    const QString address = environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (!address.isEmpty())
        return address.toUtf8() != none;
    // Where libdbus and GLib look when no address is given; a socket there is the user's own bus.
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

void keepFromAutolaunching() {
    if (!named(QProcessEnvironment::systemEnvironment()))
        qputenv("DBUS_SESSION_BUS_ADDRESS", none);
}

} // namespace quorrel::session_bus_address
