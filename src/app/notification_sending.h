// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace quorrel {

// Where agent notifications go. `send` hands one notification over without waiting for it to be shown and
// never fails towards its caller: a notification that cannot be shown is dropped.
class NotificationSending {
public:
    virtual ~NotificationSending() = default;
    virtual void send(const QString& title, const QString& body) = 0;
};

} // namespace quorrel
