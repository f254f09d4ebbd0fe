// SPDX-License-Identifier: MIT
#pragma once

#include "app/notification_sending.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace quorrel {

class NotificationServerSignals;

// Desktop notifications through org.freedesktop.Notifications on the session bus: app name "Quorrel", the
// server's default expiry. The server's capabilities are asked once and kept until another process owns its
// name; what is posted meanwhile waits for the answer, in order. Actions go along only where the server has
// "actions"; the first ActionInvoked of a notification reaches its `chosen`, later ones nothing. Title and
// body are plain text: where the server reads markup in bodies ("body-markup"), the body's & < > are escaped
// so that it shows as sent. Every call is asynchronous, so a slow or missing notification server never holds
// anyone up; without a session bus nothing is sent. What is on its way still goes once the sender is gone
// (its actions then run nothing).
class SystemNotificationSender : public NotificationSending {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interface = QStringLiteral("org.freedesktop.Notifications");

    // Connects to the session bus here, on the creating thread, so that the first notification does not wait
    // for the bus handshake on the thread that sends it.
    SystemNotificationSender();
    ~SystemNotificationSender() override;

    ID post(const QString& title, const QString& body, const QList<Action>& actions = {},
            ActionChosen chosen = {}) override;
    void close(ID id) override;

    // `text` as body markup that shows it as it is.
    static QString markupEscaped(const QString& text);

    // Whether a session bus can be reached without starting one: an address in the environment or the
    // per-user bus socket. Asking Qt for the session bus otherwise could launch a bus daemon on our behalf.
    static bool sessionBusAvailable();

    struct State;

private:
    void listen();

    std::shared_ptr<State> m_state;
    std::unique_ptr<NotificationServerSignals> m_signals; // made by the first post, on its thread
};

} // namespace quorrel
