// SPDX-License-Identifier: MIT
#pragma once

#include "app/notification_sending.h"

#include <QString>

namespace quorrel {

// Desktop notifications through org.freedesktop.Notifications on the session bus: app name "Quorrel", no
// actions, the server's default expiry. Title and body are plain text: where the server reads markup in
// bodies ("body-markup" among its capabilities), the body's & < > are escaped so that it shows as sent. The
// calls are asynchronous and their replies only read for the capabilities, so a slow or missing notification
// server never holds anyone up. Without a session bus nothing is sent.
class SystemNotificationSender : public NotificationSending {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interface = QStringLiteral("org.freedesktop.Notifications");

    // Connects to the session bus here, on the creating thread, so that the first notification does not wait
    // for the bus handshake on the thread that sends it.
    SystemNotificationSender();

    void send(const QString& title, const QString& body) override;

    // `text` as body markup that shows it as it is.
    static QString markupEscaped(const QString& text);

    // Whether a session bus can be reached without starting one: an address in the environment or the
    // per-user bus socket. Asking Qt for the session bus otherwise could launch a bus daemon on our behalf.
    static bool sessionBusAvailable();

private:
    static void notify(const QString& title, const QString& body);
};

} // namespace quorrel
