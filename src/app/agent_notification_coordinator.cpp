// SPDX-License-Identifier: MIT
#include "app/agent_notification_coordinator.h"

#include "app/active_window.h"
#include "app/process_ancestry.h"
#include "base/visible_text.h"
#include "claude/claude_approval.h"
#include "model/asker_name.h"

#include <QStringList>
#include <algorithm>
#include <optional>

namespace quorrel {

// The notification of one session's prompt, from the moment the prompt appears until it stops waiting.
struct AgentNotificationCoordinator::Prompt {
    AgentKind agent = AgentKind::claudeCode;
    QString questionID;               // empty: the session needs input without saying what it asks
    std::optional<QString> requestID; // the request it belongs to, once seen among the waiting ones
    QString title;
    QString body;
    QList<NotificationSending::Action> actions;
    std::optional<QString> allowValue;
    std::optional<QString> denyValue;
    bool answered = false;
    NotificationSending::ID id = 0; // 0 while held back
    std::unique_ptr<OneShotTimers::Timer> grace;
};

namespace {

std::optional<QString> firstQuestionID(const AgentSession* session) {
    if (!session || session->questions.isEmpty())
        return std::nullopt;
    return session->questions.first().id;
}

struct Composed {
    QString title;
    QString body;
};

// Titles, prompts and commands come from agents: a notification shows them with hidden characters escaped,
// and says so first. `lines` are already escaped lines that go before the body (an approval's warnings).
Composed compose(const QString& title, const QString& body, QStringList lines = {}) {
    VisibleText visible;
    const QString shownTitle = visible(title, VisibleText::Lines::escape);
    const QString shownBody = visible(body);
    if (visible.anyEscaped())
        lines.prepend(visible.warning());
    lines.append(shownBody);
    return {shownTitle, lines.join(QLatin1Char('\n'))};
}

// The value of the first of the question's choices that is one of `values`, in the order of `values`.
std::optional<QString> offered(const AgentQuestion& question, const QStringList& values) {
    for (const QString& value : values) {
        const bool present = std::any_of(question.choices.cbegin(), question.choices.cend(),
                                         [&](const AgentChoice& choice) { return choice.value == value; });
        if (present)
            return value;
    }
    return std::nullopt;
}

// What "Allow once" and "Deny" send: the card's buttons of the same name (Claude Code), "Approve" and "Keep
// planning" for a plan; Codex's decisions "accept" and "decline" (which lets the turn go on), or "cancel"
// where only that is offered.
std::optional<QString> allowOnceValue(AgentKind agent, const AgentQuestion& question) {
    switch (agent) {
    case AgentKind::claudeCode:
        return offered(question, {ClaudeApproval::allowChoice, ClaudeApproval::approvePlanChoice});
    case AgentKind::codex:
        return offered(question, {QStringLiteral("accept")});
    }
    return std::nullopt;
}

std::optional<QString> denyValue(AgentKind agent, const AgentQuestion& question) {
    switch (agent) {
    case AgentKind::claudeCode:
        return offered(question, {ClaudeApproval::denyChoice, ClaudeApproval::keepPlanningChoice});
    case AgentKind::codex:
        return offered(question, {QStringLiteral("decline"), QStringLiteral("cancel")});
    }
    return std::nullopt;
}

bool asks(const PendingAgentRequest& request, const QString& sessionKey, const QString& questionID) {
    if (questionID.isEmpty() ||
        quorrel::sessionKey(request.agent, request.sessionID, request.origin) != sessionKey)
        return false;
    return std::any_of(request.questions.cbegin(), request.questions.cend(),
                       [&](const AgentQuestion& question) { return question.id == questionID; });
}

} // namespace

AgentNotificationCoordinator::AgentNotificationCoordinator(std::unique_ptr<NotificationSending> sender,
                                                           Options options, QObject* parent)
    : QObject(parent), m_sender(std::move(sender)), m_options(std::move(options)),
      m_timers(m_options.timers ? m_options.timers : &qtTimers()) {}

AgentNotificationCoordinator::~AgentNotificationCoordinator() {
    // Held-back prompts are dropped with their timers; the sender goes last, with what it still has on its
    // way.
    m_prompts.clear();
}

void AgentNotificationCoordinator::setSettings(const NotificationSettings& settings) {
    m_options.settings = settings;
}

void AgentNotificationCoordinator::consume(const AgentSessionChanges& changes) {
    for (const AgentSessionChange& change : changes) {
        if (!change.after) {
            endPrompt(change.id);
            continue;
        }
        const AgentSession& session = *change.after;
        const AgentSession* old = change.before ? &*change.before : nullptr;
        endStalePrompt(session);
        // The body says which session it is: its project, host and title.
        const QString context = AskerName::of(session).context();
        switch (session.state) {
        case AgentSessionState::working:
            if (old && old->state == AgentSessionState::working)
                break;
            if (!m_options.settings.isOn(session.agent, NotificationKind::startedWorking) ||
                terminalInFront(session))
                break;
            {
                const Composed shown =
                    compose(displayName(session.agent) + QStringLiteral(" started working"), context);
                m_sender->post(shown.title, shown.body);
            }
            break;
        case AgentSessionState::needsInput:
            if (firstQuestionID(&session) == firstQuestionID(old))
                break;
            endPrompt(session.id);
            startPrompt(session);
            break;
        case AgentSessionState::idle:
        case AgentSessionState::ended:
        case AgentSessionState::error:
            break;
        }
    }
}

void AgentNotificationCoordinator::startPrompt(const AgentSession& session) {
    const AgentQuestion* question = session.questions.isEmpty() ? nullptr : &session.questions.first();
    const bool approval = question && question->approval;
    const NotificationKind kind = approval ? NotificationKind::needsApproval : NotificationKind::question;
    if (!m_options.settings.isOn(session.agent, kind))
        return;
    Prompt prompt;
    prompt.agent = session.agent;
    prompt.questionID = question ? question->id : QString();
    prompt.actions.append({NotificationSending::defaultActionKey, goToSessionLabel});
    if (approval) {
        // Posted as the prompt appears, so the user need not wait for the agent's own reminder. The subject
        // goes in the body, which wraps (a server cuts a long title without saying so); it says itself where
        // it is cut.
        const ApprovalDetail& detail = *question->approval;
        QStringList lines = detail.warnings();
        if (!detail.subject.isEmpty())
            lines.append(detail.subject);
        const Composed shown =
            compose(displayName(session.agent) + QStringLiteral(" needs approval: ") + detail.tool,
                    AskerName::of(session).context(), lines);
        prompt.title = shown.title;
        prompt.body = shown.body;
        prompt.allowValue = allowOnceValue(session.agent, *question);
        prompt.denyValue = denyValue(session.agent, *question);
        if (prompt.allowValue)
            prompt.actions.append({allowOnceKey, allowOnceLabel});
        if (prompt.denyValue)
            prompt.actions.append({denyKey, denyLabel});
    } else {
        // The question first, then whose it is, last as on an approval's.
        const QString context = AskerName::of(session).context();
        QString body = question ? question->prompt : context;
        if (question && !context.isEmpty())
            body += QLatin1Char('\n') + context;
        const Composed shown = compose(displayName(session.agent) + needsInputSuffix, body);
        prompt.title = shown.title;
        prompt.body = shown.body;
    }
    for (const PendingAgentRequest& request : m_requests[std::size_t(session.agent)]) {
        if (asks(request, session.id, prompt.questionID))
            prompt.requestID = request.id;
    }
    const bool inFront = terminalInFront(session);
    Prompt& kept = m_prompts.insert_or_assign(session.id, std::move(prompt)).first->second;
    if (!inFront) {
        show(kept, session.id);
        return;
    }
    // The user is looking at the terminal that asks; should the prompt still wait after a while, they may
    // have looked away.
    kept.grace = m_timers->start(this, m_options.settings.focusGrace, [this, key = session.id] {
        const auto it = m_prompts.find(key);
        if (it == m_prompts.end())
            return;
        std::unique_ptr<OneShotTimers::Timer> fired = std::move(it->second.grace);
        show(it->second, key);
    });
}

void AgentNotificationCoordinator::show(Prompt& prompt, const QString& sessionKey) {
    prompt.id = m_sender->post(prompt.title, prompt.body, prompt.actions,
                               [this, sessionKey, questionID = prompt.questionID](const QString& actionKey) {
                                   actionChosen(sessionKey, questionID, actionKey);
                               });
}

void AgentNotificationCoordinator::endPrompt(const QString& sessionKey) {
    const auto it = m_prompts.find(sessionKey);
    if (it == m_prompts.end())
        return;
    if (it->second.id != 0)
        m_sender->close(it->second.id);
    m_prompts.erase(it);
}

void AgentNotificationCoordinator::endStalePrompt(const AgentSession& session) {
    const auto it = m_prompts.find(session.id);
    if (it == m_prompts.end())
        return;
    const QString& questionID = it->second.questionID;
    const bool waits =
        questionID.isEmpty()
            ? session.state == AgentSessionState::needsInput && session.questions.isEmpty()
            : std::any_of(session.questions.cbegin(), session.questions.cend(),
                          [&](const AgentQuestion& question) { return question.id == questionID; });
    if (!waits)
        endPrompt(session.id);
}

void AgentNotificationCoordinator::consumeRequests(AgentKind agent,
                                                   const QList<PendingAgentRequest>& requests) {
    m_requests[std::size_t(agent)] = requests;
    for (auto it = m_prompts.begin(); it != m_prompts.end();) {
        Prompt& prompt = it->second;
        if (prompt.agent != agent) {
            ++it;
            continue;
        }
        const auto waiting =
            std::find_if(requests.cbegin(), requests.cend(),
                         [&](const PendingAgentRequest& r) { return asks(r, it->first, prompt.questionID); });
        if (waiting != requests.cend()) {
            prompt.requestID = waiting->id;
            ++it;
            continue;
        }
        if (!prompt.requestID) {
            ++it;
            continue;
        }
        // Its request ended (answered, withdrawn, timed out); the question may still wait in the terminal,
        // but nothing here can answer it any more.
        if (prompt.id != 0)
            m_sender->close(prompt.id);
        it = m_prompts.erase(it);
    }
}

std::optional<PendingAgentRequest> AgentNotificationCoordinator::requestOf(const QString& sessionKey,
                                                                           const Prompt& prompt) const {
    for (const PendingAgentRequest& request : m_requests[std::size_t(prompt.agent)]) {
        if (asks(request, sessionKey, prompt.questionID))
            return request;
    }
    return std::nullopt;
}

void AgentNotificationCoordinator::actionChosen(const QString& sessionKey, const QString& questionID,
                                                const QString& actionKey) {
    if (actionKey == NotificationSending::defaultActionKey) {
        Q_EMIT goToSessionRequested(sessionKey);
        return;
    }
    const auto it = m_prompts.find(sessionKey);
    if (it == m_prompts.end() || it->second.questionID != questionID || it->second.answered)
        return;
    Prompt& prompt = it->second;
    const std::optional<QString> value = actionKey == allowOnceKey ? prompt.allowValue
                                         : actionKey == denyKey    ? prompt.denyValue
                                                                   : std::nullopt;
    if (!value)
        return;
    const std::optional<PendingAgentRequest> request = requestOf(sessionKey, prompt);
    if (!request)
        return;
    prompt.answered = true;
    Q_EMIT answerChosen(*request, AnswerMap{{questionID, {*value}}});
}

bool AgentNotificationCoordinator::terminalInFront(const AgentSession& session) const {
    if (!m_options.activeWindow || !session.origin.isThisMachine() || !session.pid)
        return false;
    const std::optional<qint64> focused = m_options.activeWindow->processID();
    return focused && isSelfOrAncestor(*focused, *session.pid);
}

} // namespace quorrel
