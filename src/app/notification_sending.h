// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>

namespace quorrel {

// Where agent notifications go. `post` hands one notification over without waiting for it to be shown and
// never fails towards its caller: a notification that cannot be shown is dropped. Used on one thread, the one
// that posts; `chosen` runs there too.
class NotificationSending {
public:
    // The sender's own number for a notification it took, valid at once (the server's comes later); never 0.
    using ID = quint64;
    // What the user may do from the notification: `key` comes back to `chosen`, `label` is shown.
    struct Action {
        QString key;
        QString label;
        friend bool operator==(const Action&, const Action&) = default;
    };
    using ActionChosen = std::function<void(const QString& key)>;
    // The key of the action a server runs when the notification itself is clicked.
    static inline const QString defaultActionKey = QStringLiteral("default");

    virtual ~NotificationSending() = default;

    // `actions` are offered only where the server shows actions; `chosen` runs at most once per notification,
    // with the key of the first action the user takes on it.
    virtual ID post(const QString& title, const QString& body, const QList<Action>& actions = {},
                    ActionChosen chosen = {}) = 0;
    // Takes the notification away, also one still on its way to the server; its actions run no more. An id
    // already closed is ignored.
    virtual void close(ID id) = 0;

    void send(const QString& title, const QString& body) { post(title, body); }
};

} // namespace quorrel
