// SPDX-License-Identifier: MIT
#pragma once

#include "app/mascot_asset_store.h"
#include "app/notification_settings.h"
#include "app/remote_host_status.h"
#include "base/error.h"
#include "hooks/hook_install_status.h"
#include "model/agent_kind.h"
#include "model/agent_session.h"
#include "model/answer_map.h"
#include "model/answer_place.h"
#include "model/ended_prompt.h"
#include "model/pending_agent_request.h"
#include "model/recent_prompts.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>

namespace quorrel {

// Everything the windows and menus show, and the one object through which they act. Lives on the GUI thread;
// every method must be called there. Views never reach a service: they call the model, and the model calls
// the handler slots that the coordinator fills (or leaves empty in demo mode).
//
// Change signals: assigning a value equal to the current one notifies nobody, except for the pending
// requests, which notify on every assignment. The mascot revision only grows.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<quorrel::AgentSession> sessions READ sessions WRITE setSessions NOTIFY sessionsChanged)
    Q_PROPERTY(QList<quorrel::PendingAgentRequest> pendingRequests READ pendingRequests WRITE
                   setPendingRequests NOTIFY pendingRequestsChanged)
    Q_PROPERTY(QString bridgeStatus READ bridgeStatus WRITE setBridgeStatus NOTIFY bridgeStatusChanged)
    Q_PROPERTY(QString codexStatus READ codexStatus WRITE setCodexStatus NOTIFY codexStatusChanged)
    Q_PROPERTY(qint64 mascotAssetRevision READ mascotAssetRevision NOTIFY mascotAssetRevisionChanged)
    Q_PROPERTY(
        std::optional<QString> mascotUploadError READ mascotUploadError NOTIFY mascotUploadErrorChanged)

public:
    // An answering handler calls `reply` exactly once, with true when the answer reached the waiting agent.
    using AnswerReply = std::function<void(bool delivered)>;
    // `from`: where the user answered (the card, a notification).
    using AnswerHandler = std::function<void(const QString& requestID, const AnswerMap& answers,
                                             AnswerPlace from, AnswerReply reply)>;
    // A cancelling handler calls `done` exactly once, when the request has been withdrawn.
    using CancelDone = std::function<void()>;
    using CancelHandler = std::function<void(const QString& requestID, CancelDone done)>;
    // Installer handlers run their file work synchronously on the GUI thread.
    using HookHandler = std::function<Result<void>()>;
    // Brings a session's terminal forward (GoToSession); calls `done` once, later, on the GUI thread.
    using GoToSessionDone = std::function<void(bool reached, const QString& location)>;
    using GoToSessionHandler = std::function<void(const AgentSession& session, GoToSessionDone done)>;
    // Adding or removing a remote host by name: file work, synchronous on the GUI thread.
    using RemoteHostHandler = std::function<Result<void>(const QString& name)>;

    static inline const QString initialBridgeStatus = QStringLiteral("Starting\u2026");
    static inline const QString initialCodexStatus = QStringLiteral("Not connected");

    // The mascot folder is <GenericDataLocation>/Quorrel/Mascots.
    explicit AppModel(QObject* parent = nullptr);
    explicit AppModel(MascotAssetStore mascotAssets, QObject* parent = nullptr);
    ~AppModel() override;

    QList<AgentSession> sessions() const { return m_sessions; }
    void setSessions(const QList<AgentSession>& sessions);

    // The requests of every agent, agent by agent in the order of AgentKind, each agent's in the order its
    // registry published them.
    QList<PendingAgentRequest> pendingRequests() const { return m_pendingRequests; }
    void setPendingRequests(const QList<PendingAgentRequest>& requests);
    // Replaces the requests of `agent` with `requests` (all of that agent).
    void setPendingRequests(AgentKind agent, const QList<PendingAgentRequest>& requests);

    // The prompts that ended most recently, newest first (at most RecentPrompts::capacity), in memory only.
    QList<EndedPrompt> recentPrompts() const { return m_recentPrompts.newestFirst(); }
    // Keeps `prompt` as the newest, emits promptEnded(prompt) and then recentPromptsChanged().
    void addEndedPrompt(const EndedPrompt& prompt);

    QString bridgeStatus() const { return m_bridgeStatus; }
    void setBridgeStatus(const QString& status);

    // Each agent's hook status; a change emits hookStatusChanged(agent).
    HookInstallStatus hookStatus(AgentKind agent) const { return hooksOf(agent).status; }
    void setHookStatus(AgentKind agent, HookInstallStatus status);

    QString codexStatus() const { return m_codexStatus; }
    void setCodexStatus(const QString& status);

    // The remote hosts in the order they were added, each with the state of its link.
    QList<RemoteHostStatus> remoteHosts() const { return m_remoteHosts; }
    void setRemoteHosts(const QList<RemoteHostStatus>& hosts);

    // Raised by every successful mascot save or reset; renderers reload their media when it changes.
    qint64 mascotAssetRevision() const { return m_mascotAssetRevision; }
    std::optional<QString> mascotUploadError() const { return m_mascotUploadError; }

    const MascotAssetStore& mascotAssets() const { return m_mascotAssets; }

    // Which desktop notifications the user wants; the coordinator keeps them in a file and passes each change
    // on to whoever posts the notifications.
    const NotificationSettings& notificationSettings() const { return m_notificationSettings; }
    void setNotificationSettings(const NotificationSettings& settings);

    // Handler slots: empty until set, replaceable, cleared by setting an empty function.
    // Answers and dismissals of a request go to the handlers of its agent.
    AnswerHandler answerHandler(AgentKind agent) const;
    void setAnswerHandler(AgentKind agent, AnswerHandler handler);
    CancelHandler cancelHandler(AgentKind agent) const;
    void setCancelHandler(AgentKind agent, CancelHandler handler);
    const HookHandler& installHooksHandler(AgentKind agent) const { return hooksOf(agent).install; }
    void setInstallHooksHandler(AgentKind agent, HookHandler handler);
    const HookHandler& uninstallHooksHandler(AgentKind agent) const { return hooksOf(agent).uninstall; }
    void setUninstallHooksHandler(AgentKind agent, HookHandler handler);
    const GoToSessionHandler& goToSessionHandler() const { return m_goToSession; }
    void setGoToSessionHandler(GoToSessionHandler handler) { m_goToSession = std::move(handler); }

    void setAddRemoteHostHandler(RemoteHostHandler handler) { m_addRemoteHost = std::move(handler); }
    void setRemoveRemoteHostHandler(RemoteHostHandler handler) { m_removeRemoteHost = std::move(handler); }

    // Sends the user's answers to the agent that asked, given at `from`. `done` runs later on the GUI thread,
    // exactly once, with true when the answer was delivered (false at once when that agent has no answer
    // handler). Never blocks.
    void submit(const PendingAgentRequest& request, const AnswerMap& answers, std::function<void(bool)> done,
                AnswerPlace from = AnswerPlace::card);
    QFuture<bool> submit(const PendingAgentRequest& request, const AnswerMap& answers,
                         AnswerPlace from = AnswerPlace::card);

    // Withdraws a request the user dismissed. `done` runs later on the GUI thread, exactly once.
    void cancel(const PendingAgentRequest& request, std::function<void()> done);
    QFuture<void> cancel(const PendingAgentRequest& request);

    // Brings the terminal of the session keyed `sessionKey` (AgentSession::id) forward: what a card's and a
    // session row's "Go to session" and a notification's default action do. Every call ends in exactly one
    // wentToSession, later; where nothing could be brought forward (no handler, an ended session, a
    // terminal no way reaches) it says where the session is, for the user to go there.
    void goToSession(const QString& sessionKey);

    // Install or remove an agent's hooks. A failure goes to bridgeStatus ("Hook install error: ...") and
    // leaves the hook status as it was; without a handler the status simply changes.
    void installHooks(AgentKind agent);
    void uninstallHooks(AgentKind agent);

    // Add or remove a remote host (the running services then link to it or end its link). The error says
    // why it failed; without a handler (demo mode) nothing changes and that is the error.
    Result<void> addRemoteHost(const QString& name);
    Result<void> removeRemoteHost(const QString& name);

    // Copy a user-chosen file in as the mascot of a state, or go back to the built-in one. A failure goes to
    // mascotUploadError; a success clears it and raises mascotAssetRevision by one.
    void saveMascotAsset(const QString& filePath, AgentSessionState state);
    void resetMascotAsset(AgentSessionState state);

Q_SIGNALS:
    void sessionsChanged();
    void pendingRequestsChanged();
    void promptEnded(const quorrel::EndedPrompt& prompt);
    void recentPromptsChanged();
    void bridgeStatusChanged();
    void hookStatusChanged(quorrel::AgentKind agent);
    void codexStatusChanged();
    void remoteHostsChanged();
    void mascotAssetRevisionChanged();
    void mascotUploadErrorChanged();
    // The end of a goToSession: `reached` when the terminal was brought forward; `location` says where the
    // session is ("tmux pane %3 in session work, window 2"), shown with a copy button when not reached.
    void wentToSession(const QString& sessionKey, bool reached, const QString& location);
    void notificationSettingsChanged();

private:
    void setMascotUploadError(const std::optional<QString>& error);
    // One agent's hook status and the handlers that change it.
    struct AgentHookSlots {
        HookInstallStatus status = HookInstallStatus::notInstalled;
        HookHandler install;
        HookHandler uninstall;
    };
    const AgentHookSlots& hooksOf(AgentKind agent) const { return m_hooks[std::size_t(agent)]; }
    AgentHookSlots& hooksOf(AgentKind agent) { return m_hooks[std::size_t(agent)]; }
    void runHookHandler(AgentKind agent, const HookHandler& handler, const QString& errorPrefix,
                        HookInstallStatus finalStatus);

    QList<AgentSession> m_sessions;
    QList<PendingAgentRequest> m_pendingRequests;
    RecentPrompts m_recentPrompts;
    QString m_bridgeStatus = initialBridgeStatus;
    QString m_codexStatus = initialCodexStatus;
    QList<RemoteHostStatus> m_remoteHosts;
    RemoteHostHandler m_addRemoteHost;
    RemoteHostHandler m_removeRemoteHost;
    qint64 m_mascotAssetRevision = 0;
    std::optional<QString> m_mascotUploadError;
    MascotAssetStore m_mascotAssets;
    NotificationSettings m_notificationSettings;

    std::map<AgentKind, AnswerHandler> m_answerHandlers;
    std::map<AgentKind, CancelHandler> m_cancelHandlers;
    std::array<AgentHookSlots, std::size(allAgentKinds)> m_hooks;
    GoToSessionHandler m_goToSession;
};

} // namespace quorrel
