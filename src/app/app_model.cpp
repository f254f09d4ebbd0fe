// SPDX-License-Identifier: MIT
#include "app/app_model.h"

#include "app/go_to_session.h"

#include <QMetaObject>
#include <QPromise>
#include <algorithm>
#include <atomic>
#include <memory>

namespace quorrel {

AppModel::AppModel(QObject* parent) : AppModel(MascotAssetStore(), parent) {}

AppModel::AppModel(MascotAssetStore mascotAssets, QObject* parent)
    : QObject(parent), m_mascotAssets(std::move(mascotAssets)) {}

AppModel::~AppModel() = default;

void AppModel::setSessions(const QList<AgentSession>& sessions) {
    // Skipping an equal list means a coordinator that republishes unchanged sessions causes no
    // sessionsChanged and no view refresh.
    if (sessions == m_sessions)
        return;
    m_sessions = sessions;
    Q_EMIT sessionsChanged();
}

// Unlike the other setters, this one has no equality check, so every call emits
// pendingRequestsChanged, even when the list is the same.
void AppModel::setPendingRequests(const QList<PendingAgentRequest>& requests) {
    m_pendingRequests = requests;
    Q_EMIT pendingRequestsChanged();
}

// Rebuilds the whole list so it stays grouped agent by agent in allAgentKinds order. With kinds A
// then B, a current list [b1, a1] and a call for B with [b2], the result is [a1, b2]. A's entries
// are copied from the old list, and B's come only from `requests`.
void AppModel::setPendingRequests(AgentKind agent, const QList<PendingAgentRequest>& requests) {
    QList<PendingAgentRequest> merged;
    // This is only a capacity hint. The merged list is usually shorter, because the old entries of
    // `agent` are replaced, not kept.
    merged.reserve(m_pendingRequests.size() + requests.size());
    for (const AgentKind kind : allAgentKinds) {
        if (kind == agent) {
            merged.append(requests);
            continue;
        }
        for (const PendingAgentRequest& request : std::as_const(m_pendingRequests)) {
            if (request.agent == kind)
                merged.append(request);
        }
    }
    // Goes through the one-argument setter, so a merge that changes nothing still emits
    // pendingRequestsChanged.
    setPendingRequests(merged);
}

void AppModel::addEndedPrompt(const EndedPrompt& prompt) {
    m_recentPrompts.add(prompt);
    // promptEnded fires after the prompt is stored, so its listeners already find it at the front
    // of recentPrompts().
    Q_EMIT promptEnded(prompt);
    Q_EMIT recentPromptsChanged();
}

AppModel::AnswerHandler AppModel::answerHandler(AgentKind agent) const {
    const auto it = m_answerHandlers.find(agent);
    // Returns a copy, or an empty function when the agent never had a handler. Callers test it
    // with operator bool.
    return it == m_answerHandlers.end() ? AnswerHandler() : it->second;
}

void AppModel::setAnswerHandler(AgentKind agent, AnswerHandler handler) {
    // operator[] inserts or overwrites. Storing an empty function leaves the key but reads back as
    // empty, the same as never set.
    m_answerHandlers[agent] = std::move(handler);
}

AppModel::CancelHandler AppModel::cancelHandler(AgentKind agent) const {
    const auto it = m_cancelHandlers.find(agent);
    return it == m_cancelHandlers.end() ? CancelHandler() : it->second;
}

void AppModel::setCancelHandler(AgentKind agent, CancelHandler handler) {
    m_cancelHandlers[agent] = std::move(handler);
}

void AppModel::setBridgeStatus(const QString& status) {
    if (status == m_bridgeStatus)
        return;
    m_bridgeStatus = status;
    Q_EMIT bridgeStatusChanged();
}

void AppModel::setHookStatus(AgentKind agent, HookInstallStatus status) {
    // hooksOf indexes m_hooks by the enum's numeric value, so `agent` must be below the size of
    // allAgentKinds.
    if (status == hooksOf(agent).status)
        return;
    hooksOf(agent).status = status;
    Q_EMIT hookStatusChanged(agent);
}

void AppModel::setInstallHooksHandler(AgentKind agent, HookHandler handler) {
    hooksOf(agent).install = std::move(handler);
}

void AppModel::setUninstallHooksHandler(AgentKind agent, HookHandler handler) {
    hooksOf(agent).uninstall = std::move(handler);
}

void AppModel::setCodexStatus(const QString& status) {
    if (status == m_codexStatus)
        return;
    m_codexStatus = status;
    Q_EMIT codexStatusChanged();
}

void AppModel::setNotificationSettings(const NotificationSettings& settings) {
    if (settings == m_notificationSettings)
        return;
    m_notificationSettings = settings;
    Q_EMIT notificationSettingsChanged();
}

void AppModel::setRemoteHosts(const QList<RemoteHostStatus>& hosts) {
    if (hosts == m_remoteHosts)
        return;
    m_remoteHosts = hosts;
    Q_EMIT remoteHostsChanged();
}

Result<void> AppModel::addRemoteHost(const QString& name) {
    // An empty slot means nothing can act on the host list, so this reports notRunning and leaves
    // m_remoteHosts as it is. The handler's result is passed back unchanged.
    if (!m_addRemoteHost)
        return Error{Error::notRunning, QStringLiteral("remote hosts cannot be changed now")};
    return m_addRemoteHost(name);
}

Result<void> AppModel::removeRemoteHost(const QString& name) {
    if (!m_removeRemoteHost)
        return Error{Error::notRunning, QStringLiteral("remote hosts cannot be changed now")};
    return m_removeRemoteHost(name);
}

void AppModel::setMascotUploadError(const std::optional<QString>& error) {
    // Two nullopt values compare equal, so clearing an error that is already clear emits nothing.
    if (error == m_mascotUploadError)
        return;
    m_mascotUploadError = error;
    Q_EMIT mascotUploadErrorChanged();
}

void AppModel::submit(const PendingAgentRequest& request, const AnswerMap& answers,
                      std::function<void(bool)> done, AnswerPlace from) {
    // A copy: the slot may be replaced or cleared while the answer is on its way.
    const AnswerHandler handler = answerHandler(request.agent);
    if (!handler) {
        // The no-handler case is also delivered through the event loop. Because of this, `done`
        // never runs before submit returns, on either path.
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done)] {
                if (done)
                    done(false);
            },
            Qt::QueuedConnection);
        return;
    }
    // Handlers reply from whatever thread finished the work, and a faulty one might reply twice; the caller
    // hears exactly once, on this thread.
    auto replied = std::make_shared<std::atomic_bool>(false);
    // The reply may come on any thread. It posts `done` to this object's thread with a queued
    // call.
    handler(request.id, answers, from, [this, replied, done = std::move(done)](bool delivered) {
        // exchange returns the old value. The first reply sees false and goes on, and every later
        // reply sees true and is dropped.
        if (replied->exchange(true))
            return;
        QMetaObject::invokeMethod(
            this,
            [done, delivered] {
                if (done)
                    done(delivered);
            },
            Qt::QueuedConnection);
    });
}

QFuture<bool> AppModel::submit(const PendingAgentRequest& request, const AnswerMap& answers,
                               AnswerPlace from) {
    // The promise is shared so that the callback keeps it alive after this function returns.
    // start() runs before the future is handed out.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    submit(
        request, answers,
        [promise](bool delivered) {
            // The callback-based submit passes on only the first reply, so the future gets exactly
            // one result and then finishes.
            promise->addResult(delivered);
            promise->finish();
        },
        from);
    return future;
}

void AppModel::cancel(const PendingAgentRequest& request, std::function<void()> done) {
    const CancelHandler handler = cancelHandler(request.agent);
    if (!handler) {
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done)] {
                if (done)
                    done();
            },
            Qt::QueuedConnection);
        return;
    }
    auto replied = std::make_shared<std::atomic_bool>(false);
    // Same once-only guard and queued delivery as submit's reply.
    handler(request.id, [this, replied, done = std::move(done)] {
        if (replied->exchange(true))
            return;
        QMetaObject::invokeMethod(
            this,
            [done] {
                if (done)
                    done();
            },
            Qt::QueuedConnection);
    });
}

void AppModel::goToSession(const QString& sessionKey) {
    // Searches the current session list by id, and the first match wins.
    const auto session = std::find_if(m_sessions.cbegin(), m_sessions.cend(),
                                      [&sessionKey](const AgentSession& s) { return s.id == sessionKey; });
    // Every outcome goes through this queued emit. So wentToSession arrives after goToSession
    // returns, even for the immediate failures below.
    const auto report = [this, sessionKey](bool reached, const QString& location) {
        QMetaObject::invokeMethod(
            this,
            [this, sessionKey, reached, location] { Q_EMIT wentToSession(sessionKey, reached, location); },
            Qt::QueuedConnection);
    };
    // The key is not among the current sessions, so the fixed "ended" text is reported.
    if (session == m_sessions.cend()) {
        report(false, QStringLiteral("This session has ended."));
        return;
    }
    if (!m_goToSession) {
        // With no handler the session is not reached, but sessionLocationText still tells the user
        // where it is.
        report(false, sessionLocationText(*session));
        return;
    }
    // A plain bool is enough here, because this handler's `done` is called on the GUI thread. Any
    // second call is dropped.
    auto replied = std::make_shared<bool>(false);
    m_goToSession(*session, [replied, report](bool reached, const QString& location) {
        if (!std::exchange(*replied, true))
            report(reached, location);
    });
}

QFuture<void> AppModel::cancel(const PendingAgentRequest& request) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    // A QFuture<void> carries no value, so finish() alone completes it.
    cancel(request, [promise] { promise->finish(); });
    return future;
}

void AppModel::runHookHandler(AgentKind agent, const HookHandler& handler, const QString& errorPrefix,
                              HookInstallStatus finalStatus) {
    // An empty handler counts as success: the status moves straight to finalStatus.
    if (handler) {
        const Result<void> result = handler();
        if (!result) {
            // Example message: "Hook install error: " followed by the handler's description. The
            // hook status is left unchanged.
            setBridgeStatus(errorPrefix + result.error().description);
            return;
        }
    }
    setHookStatus(agent, finalStatus);
}

void AppModel::installHooks(AgentKind agent) {
    runHookHandler(agent, hooksOf(agent).install, QStringLiteral("Hook install error: "),
                   HookInstallStatus::installed);
}

void AppModel::uninstallHooks(AgentKind agent) {
    runHookHandler(agent, hooksOf(agent).uninstall, QStringLiteral("Hook uninstall error: "),
                   HookInstallStatus::notInstalled);
}

void AppModel::saveMascotAsset(const QString& filePath, AgentSessionState state) {
    // Neither the error nor the revision changes until the store's result is known.
    const Result<MascotAsset> saved = m_mascotAssets.save(filePath, state);
    if (!saved) {
        setMascotUploadError(saved.error().description);
        return;
    }
    // The error is cleared before the revision rises, so a listener to the revision sees no stale
    // error.
    setMascotUploadError(std::nullopt);
    // Rises on every success, even when the same file is saved again, so renderers always reload.
    ++m_mascotAssetRevision;
    Q_EMIT mascotAssetRevisionChanged();
}

void AppModel::resetMascotAsset(AgentSessionState state) {
    const Result<void> cleared = m_mascotAssets.clear(state);
    if (!cleared) {
        setMascotUploadError(cleared.error().description);
        return;
    }
    setMascotUploadError(std::nullopt);
    ++m_mascotAssetRevision;
    Q_EMIT mascotAssetRevisionChanged();
}

} // namespace quorrel
