// SPDX-License-Identifier: MIT
#pragma once

#include "app/notification_sending.h"
#include "model/agent_session_change.h"

#include <QObject>
#include <memory>

namespace quorrel {

// Tells the user when a session starts working and when a session newly needs input, from each change of a
// session: how it was and how it is. Lives on the services thread; consume() must be called there with every
// change, in the store's order (AgentSessionStore::subscribeChanges). Text from agents is posted with hidden
// characters escaped (VisibleText) and a warning line first when there were any; an approval names its tool
// in the title and its subject (which says where it is cut) in the body. Every title names the agent and
// every body says which session asks (its project, host and title, see AskerName).
class AgentNotificationCoordinator : public QObject {
    Q_OBJECT
public:
    // After the agent's name: "Codex needs your input".
    static inline const QString needsInputSuffix = QStringLiteral(" needs your input");

    explicit AgentNotificationCoordinator(std::unique_ptr<NotificationSending> sender,
                                          QObject* parent = nullptr);
    ~AgentNotificationCoordinator() override;

    // Posts what these changes warrant, in their order.
    void consume(const AgentSessionChanges& changes);

private:
    std::unique_ptr<NotificationSending> m_sender;
};

} // namespace quorrel
