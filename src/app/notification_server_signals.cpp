// SPDX-License-Identifier: MIT
#include "app/notification_server_signals.h"

#include "app/system_notification_sender.h"

#include <QDBusServiceWatcher>

namespace quorrel {

// The watcher is parented to this object, so it is deleted along with it.
NotificationServerSignals::NotificationServerSignals(QDBusConnection bus, Handlers handlers, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_handlers(std::move(handlers)),
      m_watcher(new QDBusServiceWatcher(SystemNotificationSender::service, m_bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this)) {
    using Sender = SystemNotificationSender;
    // Matched by the well-known name: the bus follows it to whichever process owns it.
    m_bus.connect(Sender::service, Sender::path, Sender::interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(Sender::service, Sender::path, Sender::interface, QStringLiteral("NotificationClosed"),
                  this, SLOT(onNotificationClosed(uint, uint)));
    // The owner-change arguments are ignored, so the handler runs alike when the name gains,
    // changes or loses an owner.
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        if (m_handlers.ownerChanged)
            m_handlers.ownerChanged();
    });
}

NotificationServerSignals::~NotificationServerSignals() {
    using Sender = SystemNotificationSender;
    // These calls repeat the two connects argument for argument, which is what lets the bus find
    // and remove those matches.
    m_bus.disconnect(Sender::service, Sender::path, Sender::interface, QStringLiteral("ActionInvoked"), this,
                     SLOT(onActionInvoked(uint, QString)));
    m_bus.disconnect(Sender::service, Sender::path, Sender::interface, QStringLiteral("NotificationClosed"),
                     this, SLOT(onNotificationClosed(uint, uint)));
}

void NotificationServerSignals::onActionInvoked(uint serverID, const QString& actionKey) {
    // Each handler may be left empty and is then simply not called.
    if (m_handlers.actionInvoked)
        m_handlers.actionInvoked(serverID, actionKey);
}

// The close reason is ignored, but the slot still takes both uints so that it matches the signal's
// two arguments.
void NotificationServerSignals::onNotificationClosed(uint serverID, uint) {
    if (m_handlers.closed)
        m_handlers.closed(serverID);
}

} // namespace quorrel
