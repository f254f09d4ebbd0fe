// SPDX-License-Identifier: MIT
#pragma once

#include "app/notification_sending.h"
#include "app/notification_settings.h"
#include "base/one_shot_timers.h"
#include "model/agent_session_change.h"
#include "model/answer_map.h"
#include "model/pending_agent_request.h"

#include <QList>
#include <QObject>
#include <array>
#include <map>
#include <memory>
#include <optional>

namespace quorrel {

class ActiveWindow;

// How an AgentNotificationCoordinator decides what to post and when.
struct AgentNotificationOptions {
    NotificationSettings settings;
    // Where the focused window is asked for; none: a session's terminal is never taken to be in front. Must
    // outlive the coordinator.
    const ActiveWindow* activeWindow = nullptr;
    // The focus grace period's timers; none: qtTimers().
    OneShotTimers* timers = nullptr;
};

// Tells the user when a session starts working and when a session newly needs input, from each change of a
// session: how it was and how it is. Lives on the services thread; consume() must be called there with every
// change, in the store's order (AgentSessionStore::subscribeChanges), and consumeRequests() with every list
// each agent's request source publishes. Text from agents is posted with hidden characters escaped
// (VisibleText) and a warning line first when there were any; an approval names its tool in the title and
// its subject (which says where it is cut) in the body. Every title names the agent and every body says
// which session asks (its project, host and title, see AskerName).
//
// A prompt's notification (an approval or a question) offers "Go to session" as its default action, an
// approval's also "Allow once" and "Deny", which answer the waiting request as the card's buttons would
// (through answerChosen). It is closed as soon as the prompt stops waiting, however it ended: answered
// anywhere, withdrawn, timed out. Nothing is posted while the session's terminal is the focused window,
// except a prompt that still waits once the focus grace period is over. Kinds the settings turn off for an
// agent are not posted at all.
class AgentNotificationCoordinator : public QObject {
    Q_OBJECT
public:
    // After the agent's name: "Codex needs your input".
    static inline const QString needsInputSuffix = QStringLiteral(" needs your input");
    static inline const QString goToSessionLabel = QStringLiteral("Go to session");
    static inline const QString allowOnceKey = QStringLiteral("allow-once");
    static inline const QString allowOnceLabel = QStringLiteral("Allow once");
    static inline const QString denyKey = QStringLiteral("deny");
    static inline const QString denyLabel = QStringLiteral("Deny");

    using Options = AgentNotificationOptions;

    explicit AgentNotificationCoordinator(std::unique_ptr<NotificationSending> sender, Options options = {},
                                          QObject* parent = nullptr);
    ~AgentNotificationCoordinator() override;

    // Posts what these changes warrant, in their order, and closes the notifications of prompts they end.
    void consume(const AgentSessionChanges& changes);
    // The requests of `agent` now waiting: tells which request a notification answers, and ends the
    // notifications of requests no longer waiting.
    void consumeRequests(AgentKind agent, const QList<PendingAgentRequest>& requests);
    // From now on; notifications already posted or held back stay as they are.
    void setSettings(const NotificationSettings& settings);

Q_SIGNALS:
    // The user chose "Allow once" or "Deny" on an approval's notification: `answers` go to `request` as the
    // card's button would send them. At most once per notification.
    void answerChosen(const quorrel::PendingAgentRequest& request, const quorrel::AnswerMap& answers);
    // The user clicked a notification about the session with key `sessionKey`.
    void goToSessionRequested(const QString& sessionKey);

private:
    struct Prompt;

    void startPrompt(const AgentSession& session);
    void show(Prompt& prompt, const QString& sessionKey);
    void endPrompt(const QString& sessionKey);
    void endStalePrompt(const AgentSession& session);
    void actionChosen(const QString& sessionKey, const QString& questionID, const QString& actionKey);
    std::optional<PendingAgentRequest> requestOf(const QString& sessionKey, const Prompt& prompt) const;
    bool terminalInFront(const AgentSession& session) const;

    std::unique_ptr<NotificationSending> m_sender;
    Options m_options;
    OneShotTimers* m_timers;
    std::map<QString, Prompt> m_prompts; // by session key: the notification of each session's first prompt
    std::array<QList<PendingAgentRequest>, std::size(allAgentKinds)> m_requests;
};

} // namespace quorrel
