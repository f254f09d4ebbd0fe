// SPDX-License-Identifier: MIT
#pragma once

#include "app/demo_state.h"
#include "app/go_to_session.h"
#include "app/notification_sending.h"
#include "app/services_thread.h"
#include "base/bridge_port.h"
#include "base/hook_timeouts.h"
#include "remote/ssh_command.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace quorrel {

class ActiveWindow;
class AgentNotificationCoordinator;
class AgentSessionStore;
class AppModel;
class ClaudeSessionLiveness;
class HookRouter;
class ClaudePendingRequestRegistry;
class CodexAppServerController;
class CodexPendingRequestRegistry;
class IdleHeapTrim;
class LocalHTTPServer;
class OneShotTimers;
class PendingRequestSource;
class RemoteHostLinks;

// Where the coordinator puts things and how long it waits. The defaults are the real ones; tests and the
// headless front end change what they need.
struct AppCoordinatorOptions {
    quint16 port = defaultBridgePort;
    // Empty: <GenericDataLocation>/Quorrel and the user's home folder.
    QString supportFolder;
    QString homeFolder;
    // Headless: nobody can answer a card, so Claude Code permission requests get the fallback at once.
    bool answerPermissionRequestsImmediately = false;
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds permissionTimeout{hook_timeouts::permissionHold};
    std::chrono::milliseconds codexAnswerTimeout{hook_timeouts::permissionHold};
    std::chrono::milliseconds demoRequestTimeout{hook_timeouts::permissionHold};
    // How long destroying the coordinator waits for the services thread to finish.
    std::chrono::milliseconds shutdownWait{std::chrono::seconds(5)};
    // How long the model must see no change before the memory freed meanwhile goes back to the system.
    std::chrono::milliseconds heapTrimQuietPeriod{std::chrono::seconds(2)};
    // How long a working Claude Code session may show no sign of life before it reads as quiet.
    std::chrono::milliseconds claudeSilence{std::chrono::minutes(15)};
    // Whether a normal start joins the Codex app-server the user's terminals share.
    bool startCodex = true;
    // Codex's own folder, where its daemon's socket is; empty: $CODEX_HOME, else <home>/.codex.
    QString codexHome;
    // What the deadlines of the bridge's connections and of the pending requests run on; null: the real
    // timers. Used on the services thread only.
    OneShotTimers* timers = nullptr;
    // Whether a normal start links to the remote hosts of the hosts file.
    bool startRemoteHosts = true;
    // Where the remote hosts' local sockets and the links' status file are; empty:
    // RemoteHostLinks::defaultRuntimeFolder().
    QString runtimeFolder;
    // How ssh is started for the remote hosts, and the timers of their retries (qtTimers() when null).
    SshSetup ssh = SshSetup::fromEnvironment();
    OneShotTimers* remoteTimers = nullptr;
    // Where desktop notifications go; empty: the session bus (SystemNotificationSender).
    std::function<std::unique_ptr<NotificationSending>()> makeNotificationSender;
    // The programs and the display "go to session" uses.
    GoToSessionOptions goToSession;
    // Where the focused window is asked for, so that a session whose terminal is in front is not notified at
    // once; none: notified at once. Must outlive the coordinator.
    const ActiveWindow* activeWindow = nullptr;
};

// Starts the services, wires them to the model and stops them in order. The coordinator and the model live on
// the GUI thread; the session store, both registries, the notification coordinator, the loopback server and
// the Codex controller live on one services thread that the coordinator owns. The GUI thread never waits for
// that thread except when the coordinator is destroyed, for at most `shutdownWait`.
class AppCoordinator : public QObject {
    Q_OBJECT
public:
    static inline const QString demoBridgeStatus =
        QStringLiteral("Demo mode \u2014 no services or config changes");
    static inline const QString bridgeNotRunning = QStringLiteral("the bridge is not running");

    explicit AppCoordinator(AppModel* model, AppCoordinatorOptions options = {}, QObject* parent = nullptr);
    // Without stop(): waiting hooks still get the fallback (the registry answers them as it goes), the server
    // closes, the Codex child is killed.
    ~AppCoordinator() override;

    // Starts everything once; a second call does nothing (its `done` runs at once). `done` runs on the GUI
    // thread when the bridge has started or failed and the model is wired; the Codex connection may still be
    // starting.
    void start(DemoState demoState, std::function<void()> done = {});

    // Ends the model's subscriptions, gives every waiting Claude Code hook its fallback, stops the Codex
    // controller and the server, and clears the model's answering handlers. `done` runs on the GUI thread
    // once all of that has happened.
    void stop(std::function<void()> done = {});

    bool isStarted() const { return m_started; }
    const AppCoordinatorOptions& options() const { return m_options; }
    QString supportFolder() const;
    QString homeFolder() const;

    QString runtimeFolder() const;

    // Services-thread objects, for tests and benchmarks that drive them directly (only from that thread).
    QThread* servicesThread() { return m_services.thread(); }
    AgentSessionStore* store() const { return m_store; }
    ClaudePendingRequestRegistry* claudeRegistry() const { return m_claudeRegistry; }
    CodexPendingRequestRegistry* codexRegistry() const { return m_codexRegistry; }
    ClaudeSessionLiveness* claudeLiveness() const { return m_claudeLiveness; }
    AgentNotificationCoordinator* notifications() const { return m_notifications; }

    // <support folder>/settings.ini, where the notification settings are kept; empty without a support
    // folder.
    QString settingsFile() const;

private:
    // One subscription to a publisher on the services thread. Each delivery reaches the receiver in one
    // queued call, which does nothing once the stream is cancelled; cancelling also ends the subscription.
    struct Stream {
        std::shared_ptr<std::atomic_bool> cancelled;
        std::function<void()> unsubscribe; // services thread only
    };
    // `subscribe(callback)` subscribes `callback` to `publisher` (on the services thread) and returns the id.
    template <typename Value, typename Publisher, typename Subscribe, typename Apply>
    Stream follow(Publisher* publisher, Subscribe subscribe, Apply apply);
    void cancel(Stream& stream);

    // Runs `work` (returning bool) on the services thread and passes its outcome to `reply`, a model
    // handler's reply: called exactly once, with false instead when the coordinator is gone or the work is
    // dropped at shutdown.
    template <typename Reply, typename Work>
    static void replyFromServices(const QPointer<AppCoordinator>& self, Reply reply, Work work);

    void startNormally(std::function<void()> done);
    void startDemo(DemoState state, std::function<void()> done);
    void bridgeFailed(const QString& description);
    void configureInstallers(const QString& token);
    void startCodexTask();
    void configureRemoteHosts();
    // Services thread: follows the hosts file once the bridge listens.
    void startRemoteHosts(LocalHTTPServer* server);
    // Services thread; `liveSessionsPath` keeps the sessions across a restart.
    void startClaudeLiveness(HookRouter* router, const QString& liveSessionsPath);
    // The bridge takes the token in `path` whenever the file is made anew (services thread).
    void followToken(LocalHTTPServer* server, const QString& path, const QString& token);
    // Every agent's registry, as the model sees them.
    std::vector<PendingRequestSource*> requestSources() const;
    void wireUI();
    void wireNotifications();
    void startStreams();
    void cancelStreams();
    // Services thread: stops and deletes the server, then the router it served.
    void endBridge();
    void finishStop(std::function<void()> done);

    AppModel* m_model;
    AppCoordinatorOptions m_options;
    IdleHeapTrim* m_heapTrim;
    ServicesThread m_services;

    // Owned; they live on the services thread and are deleted there.
    AgentSessionStore* m_store = nullptr;
    ClaudePendingRequestRegistry* m_claudeRegistry = nullptr;
    CodexPendingRequestRegistry* m_codexRegistry = nullptr;
    AgentNotificationCoordinator* m_notifications = nullptr;
    // Touched on the services thread only.
    LocalHTTPServer* m_server = nullptr;
    HookRouter* m_router = nullptr; // what the server serves; goes after it
    CodexAppServerController* m_codex = nullptr;
    ClaudeSessionLiveness* m_claudeLiveness = nullptr;
    RemoteHostLinks* m_remoteHosts = nullptr; // goes before the server

    GoToSession* m_goToSession = nullptr; // GUI thread, while started

    bool m_started = false;
    bool m_stopping = false;

    // The model follows the store and every registry; the notification coordinator follows the store on its
    // own.
    Stream m_sessionStream;
    std::vector<Stream> m_requestStreams;
    Stream m_notificationStream;
    std::vector<Stream> m_notificationRequestStreams;
};

} // namespace quorrel
