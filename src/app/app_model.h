// SPDX-License-Identifier: MIT
#pragma once

#include "app/mascot_asset_store.h"
#include "base/error.h"
#include "claude/claude_permission_request.h"
#include "claude/hook_install_status.h"
#include "codex/codex_hook_status.h"
#include "codex/codex_pending_request.h"
#include "model/agent_session.h"
#include "model/answer_map.h"
#include "model/pending_agent_request.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace quorrel {

// Everything the windows and menus show, and the one object through which they act. Lives on the GUI thread;
// every method must be called there. Views never reach a service: they call the model, and the model calls
// the handler slots that the coordinator fills (or leaves empty in demo mode).
//
// Change signals: assigning a value equal to the current one notifies nobody, except for the two pending
// lists, which notify on every assignment (each also emits pendingRequestsChanged). The mascot revision only
// grows.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<quorrel::AgentSession> sessions READ sessions WRITE setSessions NOTIFY sessionsChanged)
    Q_PROPERTY(QList<quorrel::ClaudePermissionRequest> pendingClaudeRequests READ pendingClaudeRequests WRITE
                   setPendingClaudeRequests NOTIFY pendingClaudeRequestsChanged)
    Q_PROPERTY(QList<quorrel::CodexPendingRequest> pendingCodexRequests READ pendingCodexRequests WRITE
                   setPendingCodexRequests NOTIFY pendingCodexRequestsChanged)
    Q_PROPERTY(QList<quorrel::PendingAgentRequest> pendingRequests READ pendingRequests NOTIFY
                   pendingRequestsChanged)
    Q_PROPERTY(QString bridgeStatus READ bridgeStatus WRITE setBridgeStatus NOTIFY bridgeStatusChanged)
    Q_PROPERTY(quorrel::HookInstallStatus claudeHookStatus READ claudeHookStatus WRITE setClaudeHookStatus
                   NOTIFY claudeHookStatusChanged)
    Q_PROPERTY(quorrel::CodexHookStatus codexHookStatus READ codexHookStatus WRITE setCodexHookStatus NOTIFY
                   codexHookStatusChanged)
    Q_PROPERTY(QString codexStatus READ codexStatus WRITE setCodexStatus NOTIFY codexStatusChanged)
    Q_PROPERTY(qint64 mascotAssetRevision READ mascotAssetRevision NOTIFY mascotAssetRevisionChanged)
    Q_PROPERTY(
        std::optional<QString> mascotUploadError READ mascotUploadError NOTIFY mascotUploadErrorChanged)

public:
    // An answering handler calls `reply` exactly once, with true when the answer reached the waiting agent.
    using AnswerReply = std::function<void(bool delivered)>;
    using AnswerHandler =
        std::function<void(const QString& requestID, const AnswerMap& answers, AnswerReply reply)>;
    // A cancelling handler calls `done` exactly once, when the request has been withdrawn.
    using CancelDone = std::function<void()>;
    using CancelHandler = std::function<void(const QString& requestID, CancelDone done)>;
    // Installer handlers run their file work synchronously on the GUI thread.
    using HookHandler = std::function<Result<void>()>;

    static inline const QString initialBridgeStatus = QStringLiteral("Starting\u2026");
    static inline const QString initialCodexStatus = QStringLiteral("Not connected");

    // The mascot folder is <GenericDataLocation>/Quorrel/Mascots.
    explicit AppModel(QObject* parent = nullptr);
    explicit AppModel(MascotAssetStore mascotAssets, QObject* parent = nullptr);
    ~AppModel() override;

    QList<AgentSession> sessions() const { return m_sessions; }
    void setSessions(const QList<AgentSession>& sessions);

    QList<ClaudePermissionRequest> pendingClaudeRequests() const { return m_pendingClaudeRequests; }
    void setPendingClaudeRequests(const QList<ClaudePermissionRequest>& requests);

    QList<CodexPendingRequest> pendingCodexRequests() const { return m_pendingCodexRequests; }
    void setPendingCodexRequests(const QList<CodexPendingRequest>& requests);

    // Every Claude Code request, then every Codex request, each list in the order its registry published it.
    // Computed on every read.
    QList<PendingAgentRequest> pendingRequests() const;

    QString bridgeStatus() const { return m_bridgeStatus; }
    void setBridgeStatus(const QString& status);

    HookInstallStatus claudeHookStatus() const { return m_claudeHookStatus; }
    void setClaudeHookStatus(HookInstallStatus status);

    CodexHookStatus codexHookStatus() const { return m_codexHookStatus; }
    void setCodexHookStatus(CodexHookStatus status);

    QString codexStatus() const { return m_codexStatus; }
    void setCodexStatus(const QString& status);

    // Raised by every successful mascot save or reset; renderers reload their media when it changes.
    qint64 mascotAssetRevision() const { return m_mascotAssetRevision; }
    std::optional<QString> mascotUploadError() const { return m_mascotUploadError; }

    const MascotAssetStore& mascotAssets() const { return m_mascotAssets; }

    // Handler slots: empty until set, replaceable, cleared by setting an empty function.
    const AnswerHandler& answerClaude() const { return m_answerClaude; }
    void setAnswerClaude(AnswerHandler handler) { m_answerClaude = std::move(handler); }
    const CancelHandler& cancelClaude() const { return m_cancelClaude; }
    void setCancelClaude(CancelHandler handler) { m_cancelClaude = std::move(handler); }
    const AnswerHandler& answerCodex() const { return m_answerCodex; }
    void setAnswerCodex(AnswerHandler handler) { m_answerCodex = std::move(handler); }
    const CancelHandler& cancelCodex() const { return m_cancelCodex; }
    void setCancelCodex(CancelHandler handler) { m_cancelCodex = std::move(handler); }
    const HookHandler& installClaudeHooks() const { return m_installClaudeHooks; }
    void setInstallClaudeHooks(HookHandler handler) { m_installClaudeHooks = std::move(handler); }
    const HookHandler& uninstallClaudeHooks() const { return m_uninstallClaudeHooks; }
    void setUninstallClaudeHooks(HookHandler handler) { m_uninstallClaudeHooks = std::move(handler); }
    const HookHandler& installCodexHooks() const { return m_installCodexHooks; }
    void setInstallCodexHooks(HookHandler handler) { m_installCodexHooks = std::move(handler); }
    const HookHandler& uninstallCodexHooks() const { return m_uninstallCodexHooks; }
    void setUninstallCodexHooks(HookHandler handler) { m_uninstallCodexHooks = std::move(handler); }

    // Sends the user's answers to the agent that asked. `done` runs later on the GUI thread, exactly once,
    // with true when the answer was delivered (false at once when nothing can answer that agent). Never
    // blocks.
    void submit(const PendingAgentRequest& request, const AnswerMap& answers, std::function<void(bool)> done);
    QFuture<bool> submit(const PendingAgentRequest& request, const AnswerMap& answers);

    // Withdraws a request the user dismissed. `done` runs later on the GUI thread, exactly once.
    void cancel(const PendingAgentRequest& request, std::function<void()> done);
    QFuture<void> cancel(const PendingAgentRequest& request);

    // Install or remove the Claude Code hooks. A failure goes to bridgeStatus ("Hook install error: ...") and
    // leaves the hook status as it was; without a handler the status simply changes.
    void installHooks();
    void uninstallHooks();

    // Copy a user-chosen file in as the mascot of a state, or go back to the built-in one. A failure goes to
    // mascotUploadError; a success clears it and raises mascotAssetRevision by one.
    void saveMascotAsset(const QString& filePath, AgentSessionState state);
    void resetMascotAsset(AgentSessionState state);

Q_SIGNALS:
    void sessionsChanged();
    void pendingClaudeRequestsChanged();
    void pendingCodexRequestsChanged();
    void pendingRequestsChanged();
    void bridgeStatusChanged();
    void claudeHookStatusChanged();
    void codexHookStatusChanged();
    void codexStatusChanged();
    void mascotAssetRevisionChanged();
    void mascotUploadErrorChanged();

private:
    void setMascotUploadError(const std::optional<QString>& error);
    void runHookHandler(const HookHandler& handler, const QString& errorPrefix,
                        HookInstallStatus finalStatus);

    QList<AgentSession> m_sessions;
    QList<ClaudePermissionRequest> m_pendingClaudeRequests;
    QList<CodexPendingRequest> m_pendingCodexRequests;
    QString m_bridgeStatus = initialBridgeStatus;
    HookInstallStatus m_claudeHookStatus = HookInstallStatus::notInstalled;
    CodexHookStatus m_codexHookStatus = CodexHookStatus::notInstalled;
    QString m_codexStatus = initialCodexStatus;
    qint64 m_mascotAssetRevision = 0;
    std::optional<QString> m_mascotUploadError;
    MascotAssetStore m_mascotAssets;

    AnswerHandler m_answerClaude;
    CancelHandler m_cancelClaude;
    AnswerHandler m_answerCodex;
    CancelHandler m_cancelCodex;
    HookHandler m_installClaudeHooks;
    HookHandler m_uninstallClaudeHooks;
    HookHandler m_installCodexHooks;
    HookHandler m_uninstallCodexHooks;
};

} // namespace quorrel
