#pragma once

#include "app/demo_state.h"
#include "app/notification_sending.h"
#include "base/bridge_port.h"
#include "base/hook_timeouts.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>

namespace quorrel {

class AgentNotificationCoordinator;
class AgentSessionStore;
class AppModel;
class ClaudePendingRequestRegistry;
class CodexAppServerController;
class CodexPendingRequestRegistry;
class IdleHeapTrim;
class LocalHTTPServer;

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
    // Whether a normal start launches the Codex app-server.
    bool startCodex = true;
    // Where desktop notifications go; empty: the session bus (SystemNotificationSender).
    std::function<std::unique_ptr<NotificationSending>()> makeNotificationSender;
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

    // Services-thread objects, for tests and benchmarks that drive them directly (only from that thread).
    QThread* servicesThread() { return &m_thread; }
    AgentSessionStore* store() const { return m_store; }
    ClaudePendingRequestRegistry* claudeRegistry() const { return m_claudeRegistry; }
    CodexPendingRequestRegistry* codexRegistry() const { return m_codexRegistry; }

private:
    void startNormally(std::function<void()> done);
    void startDemo(DemoState state, std::function<void()> done);
    void bridgeFailed(const QString& description);
    void configureInstallers(const QString& token);
    void startCodexTask();
    void wireUI();
    void startStreams();
    void cancelStreams();
    void finishStop(std::function<void()> done);

    // Runs `work` on the services thread.
    void onServices(std::function<void()> work);

    AppModel* m_model;
    AppCoordinatorOptions m_options;
    QThread m_thread;
    IdleHeapTrim* m_heapTrim;

    // Owned; they live on m_thread and are deleted there.
    AgentSessionStore* m_store = nullptr;
    ClaudePendingRequestRegistry* m_claudeRegistry = nullptr;
    CodexPendingRequestRegistry* m_codexRegistry = nullptr;
    AgentNotificationCoordinator* m_notifications = nullptr;
    // Touched on the services thread only.
    LocalHTTPServer* m_server = nullptr;
    CodexAppServerController* m_codex = nullptr;
    CodexAppServerController* m_codexStopping = nullptr; // between stop() and its reply

    bool m_started = false;
    bool m_stopping = false;

    // One of the three stream tasks. Its relay lives on the services thread and receives the subscription
    // (the subscription ends when the relay is destroyed); what it forwards to the model is dropped on the
    // GUI thread once the task is cancelled.
    struct StreamTask {
        QObject* relay = nullptr;
        std::shared_ptr<bool> cancelled;
    };
    StreamTask m_streamTask;
    StreamTask m_pendingTask;
    StreamTask m_codexPendingTask;
    void cancel(StreamTask& task);

    // Lives on the services thread until the thread has finished; every posted piece of work targets it.
    QObject* m_anchor = nullptr;
};

} // namespace quorrel
