// SPDX-License-Identifier: MIT
#include "app/agent_notification_coordinator.h"

#include "base/visible_text.h"
#include "model/asker_name.h"

#include <QStringList>
#include <optional>

namespace quorrel {

namespace {

std::optional<QString> firstQuestionID(const AgentSession* session) {
    if (!session || session->questions.isEmpty())
        return std::nullopt;
    return session->questions.first().id;
}

// Titles, prompts and commands come from agents: a notification shows them with hidden characters escaped,
// and says so first. `lines` are already escaped lines that go before the body (an approval's warnings).
void post(NotificationSending& sender, const QString& title, const QString& body, QStringList lines = {}) {
    VisibleText visible;
    const QString shownTitle = visible(title, VisibleText::Lines::escape);
    const QString shownBody = visible(body);
    if (visible.anyEscaped())
        lines.prepend(visible.warning());
    lines.append(shownBody);
    sender.send(shownTitle, lines.join(QLatin1Char('\n')));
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
        // The body says which session it is: its project, host and title.
        const QString context = AskerName::of(session).context();
        switch (session.state) {
        case AgentSessionState::working:
            if (!old || old->state != AgentSessionState::working)
                post(*m_sender, displayName(session.agent) + QStringLiteral(" started working"), context);
            break;
        case AgentSessionState::needsInput:
            if (firstQuestionID(&session) == firstQuestionID(old))
                break;
            if (!session.questions.isEmpty() && session.questions.first().approval) {
                // Posted as the prompt appears, so the user need not wait for the agent's own reminder. The
                // subject goes in the body, which wraps (a server cuts a long title without saying so); it
                // says itself where it is cut.
                const ApprovalDetail& approval = *session.questions.first().approval;
                QStringList lines = approval.warnings();
                if (!approval.subject.isEmpty())
                    lines.append(approval.subject);
                post(*m_sender,
                     displayName(session.agent) + QStringLiteral(" needs approval: ") + approval.tool,
                     context, lines);
            } else if (session.questions.isEmpty()) {
                post(*m_sender, displayName(session.agent) + needsInputSuffix, context);
            } else {
                // The question first, then whose it is, last as on an approval's.
                QString body = session.questions.first().prompt;
                if (!context.isEmpty())
                    body += QLatin1Char('\n') + context;
                post(*m_sender, displayName(session.agent) + needsInputSuffix, body);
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
