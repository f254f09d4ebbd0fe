// SPDX-License-Identifier: MIT
#pragma once

#include "app/notification_sending.h"
#include "model/agent_session.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <memory>

namespace quorrel {

// Tells the user when a session starts working and when a session newly needs input, by comparing each
// session snapshot with the one before. Lives on the services thread; consume() must be called there with the
// snapshots in publication order.
class AgentNotificationCoordinator : public QObject {
    Q_OBJECT
public:
    static inline const QString needsInputTitle = QStringLiteral("Quorrel needs your input");

    explicit AgentNotificationCoordinator(std::unique_ptr<NotificationSending> sender,
                                          QObject* parent = nullptr);
    ~AgentNotificationCoordinator() override;

    // Posts what this snapshot warrants, in session order, then remembers it in place of the previous one.
    void consume(const QList<AgentSession>& sessions);

private:
    std::unique_ptr<NotificationSending> m_sender;
    QHash<QString, AgentSession> m_previous;
};

} // namespace quorrel
