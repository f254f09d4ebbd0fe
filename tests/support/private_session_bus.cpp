// SPDX-License-Identifier: MIT
#include "support/private_session_bus.h"

#include <QFile>

namespace quorrel::testing {

// Stops the daemon only when it was started, waiting up to five seconds; members are destroyed
// after this body, so the temporary folder holding the bus socket goes only once the daemon has
// been told to end.
PrivateSessionBus::~PrivateSessionBus() {
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}

QString PrivateSessionBus::start(QString* error) {
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder for the bus");
        return {};
    }
    // The configuration lives in the private folder, and `unix:dir=` below puts the daemon's
    // socket in that same folder.
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write ") + config;
        return {};
    }
    // No servicedir entry is written, so nothing can be activated; the default policy lets any
    // connection send anywhere, eavesdrop and own any name.
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n<type>session</type>\n<listen>unix:dir=" +
               QFile::encodeName(m_dir.path()) +
               "</listen>\n<auth>EXTERNAL</auth>\n<policy context=\"default\">\n"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/>\n<allow eavesdrop=\"true\"/>\n"
               "<allow own=\"*\"/>\n</policy>\n</busconfig>\n");
    file.close();
    // `--nofork` keeps the daemon as this QProcess's child so it can be terminated;
    // `--print-address=1` writes the bus address to its standard output, read below.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000)) {
        *error = QStringLiteral("dbus-daemon is needed (Debian package dbus)");
        return {};
    }
    // The address may arrive in pieces, so this waits for a whole line, up to five seconds per
    // wait; a wait that ends without data fails the start.
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(5000)) {
            *error = QStringLiteral("dbus-daemon printed no address");
            return {};
        }
    }
    // `trimmed()` drops the newline; an empty line still returns empty with `error` set, so an
    // empty result always means failure.
    const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (address.isEmpty())
        *error = QStringLiteral("dbus-daemon printed an empty address");
    return address;
}

} // namespace quorrel::testing
