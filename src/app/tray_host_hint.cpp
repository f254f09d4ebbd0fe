// SPDX-License-Identifier: MIT
#include "app/tray_host_hint.h"

#include "app/system_notification_sender.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

namespace quorrel {

TrayHostHint::TrayHostHint(QString markerPath) : m_markerPath(std::move(markerPath)) {}

QString TrayHostHint::defaultMarkerPath() {
    // GenericDataLocation is, on Linux, usually ~/.local/share, so the marker survives restarts.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorrel/tray-hint-given");
}

// The value is split on colons, so "ubuntu:GNOME" matches through its second entry; the comparison
// ignores case.
bool TrayHostHint::isGnome(const QString& currentDesktop) {
    const QStringList names = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return std::any_of(names.cbegin(), names.cend(), [](const QString& name) {
        return name.compare(QStringLiteral("GNOME"), Qt::CaseInsensitive) == 0;
    });
}

bool TrayHostHint::watcherRegistered() {
    // Without a reachable session bus this answers false rather than asking Qt for the bus, which
    // could autolaunch one.
    if (!SystemNotificationSender::sessionBusAvailable())
        return false;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // A failed call gives an invalid reply, which counts as not registered.
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(watcherService);
    return registered.isValid() && registered.value();
}

QString TrayHostHint::title() {
    return QStringLiteral("Quorrel has no tray icon here");
}

QString TrayHostHint::body() {
    return QStringLiteral(
               "GNOME shows tray icons only with the AppIndicator extension: install %1 and enable "
               "it in Extensions. Until then, right-click the mascot for Quorrel's menu.")
        .arg(extensionPackage);
}

bool TrayHostHint::postIfNeeded(const QString& currentDesktop, bool trayAvailable,
                                NotificationSending& sender) const {
    // The cheap checks first: asking the bus is a round trip.
    if (trayAvailable || !isGnome(currentDesktop) || QFileInfo::exists(m_markerPath) || watcherRegistered())
        return false;
    // The hint goes out before the marker is written, so failing to write the marker only repeats
    // the hint.
    sender.send(title(), body());
    // Without the record the hint comes again at the next start, which is better than never.
    QDir().mkpath(QFileInfo(m_markerPath).absolutePath());
    QFile marker(m_markerPath);
    if (marker.open(QIODevice::WriteOnly))
        marker.close();
    return true;
}

} // namespace quorrel
