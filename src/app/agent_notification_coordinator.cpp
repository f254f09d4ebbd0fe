// SPDX-License-Identifier: MIT
#include "app/agent_notification_coordinator.h"

#include <optional>

namespace quorrel {

namespace {

std::optional<QString> firstQuestionID(const AgentSession* session) {
    if (!session || session->questions.isEmpty())
        return std::nullopt;
    return session->questions.first().id;
}

} // namespace

AgentNotificationCoordinator::AgentNotificationCoordinator(std::unique_ptr<NotificationSending> sender,
                                                           QObject* parent)
    : QObject(parent), m_sender(std::move(sender)) {}

AgentNotificationCoordinator::~AgentNotificationCoordinator() = default;

void AgentNotificationCoordinator::consume(const AgentSessionChanges& changes) {
    for (const AgentSessionChange& change : changes) {
        if (!change.after)
            continue;
        const AgentSession& session = *change.after;
        const AgentSession* old = change.before ? &*change.before : nullptr;
        switch (session.state) {
        case AgentSessionState::working:
            if (!old || old->state != AgentSessionState::working)
                m_sender->send(displayName(session.agent) + QStringLiteral(" started working"),
                               session.title);
            break;
        case AgentSessionState::needsInput:
            if (firstQuestionID(&session) == firstQuestionID(old))
                break;
            if (!session.questions.isEmpty() && session.questions.first().approval) {
                // Posted as the prompt appears, so the user need not wait for the agent's own reminder.
                const ApprovalDetail& approval = *session.questions.first().approval;
                m_sender->send(displayName(session.agent) + QStringLiteral(" needs approval: ") +
                                   approval.tool + QStringLiteral(" - ") + approval.subject,
                               session.title);
            } else {
                m_sender->send(needsInputTitle, session.questions.isEmpty()
                                                    ? session.title
                                                    : session.questions.first().prompt);
            }
            break;
        case AgentSessionState::idle:
        case AgentSessionState::ended:
        case AgentSessionState::error:
            break;
        }
    }
}

} // namespace quorrel
