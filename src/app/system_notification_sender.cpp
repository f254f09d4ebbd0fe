// SPDX-License-Identifier: MIT
#include "app/system_notification_sender.h"

#include "app/session_bus_address.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcessEnvironment>
#include <QStringList>
#include <QVariantMap>

namespace quorrel {

bool SystemNotificationSender::sessionBusAvailable() {
    return session_bus_address::named(QProcessEnvironment::systemEnvironment());
}

SystemNotificationSender::SystemNotificationSender() {
    if (sessionBusAvailable())
        QDBusConnection::sessionBus();
}

QString SystemNotificationSender::markupEscaped(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void SystemNotificationSender::send(const QString& title, const QString& body) {
    if (!sessionBusAvailable())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // A server that reads markup in bodies would draw an agent's "<img src=...>" or follow its "<a href>", so
    // its capabilities are asked first, for each notification: the server may have been replaced since the
    // last one. No answer means no server, and then there is nobody to notify either.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [title, body](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         const QDBusPendingReply<QStringList> capabilities = *answered;
                         if (capabilities.isError())
                             return;
                         const bool markup = capabilities.value().contains(QStringLiteral("body-markup"));
                         notify(title, markup ? markupEscaped(body) : body);
                     });
}

void SystemNotificationSender::notify(const QString& title, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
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
