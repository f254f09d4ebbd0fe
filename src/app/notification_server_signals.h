// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

class QDBusServiceWatcher;

namespace quorrel {

// What the notification server tells us on its own: which action the user took on a notification, that a
// notification went away, and that another process now owns (or nobody owns) the server's name. Receives on
// the thread it was made on and passes each on to the function given for it there.
class NotificationServerSignals : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(uint serverID, const QString& actionKey)> actionInvoked;
        std::function<void(uint serverID)> closed;
        std::function<void()> ownerChanged;
    };

    NotificationServerSignals(QDBusConnection bus, Handlers handlers, QObject* parent = nullptr);
    ~NotificationServerSignals() override;

private Q_SLOTS:
    void onActionInvoked(uint serverID, const QString& actionKey);
    void onNotificationClosed(uint serverID, uint reason);

private:
    QDBusConnection m_bus;
    Handlers m_handlers;
    QDBusServiceWatcher* m_watcher;
};

} // namespace quorrel
