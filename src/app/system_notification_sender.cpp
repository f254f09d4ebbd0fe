// SPDX-License-Identifier: MIT
#include "app/system_notification_sender.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace quorrel {

bool SystemNotificationSender::sessionBusAvailable() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

SystemNotificationSender::SystemNotificationSender() {
    if (sessionBusAvailable())
        QDBusConnection::sessionBus();
}

void SystemNotificationSender::send(const QString& title, const QString& body) {
    if (!sessionBusAvailable())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    message << QStringLiteral("Quorrel")      // app_name
            << uint(0)                        // replaces_id: a new notification
            << QString()                      // app_icon
            << title << body << QStringList() // actions
            << QVariantMap()                  // hints
            << qint32(-1);                    // expire_timeout: the server's default
    // No service on the bus only means an error reply, which nobody waits for.
    bus.asyncCall(message);
}

} // namespace quorrel
