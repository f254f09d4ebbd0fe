// SPDX-License-Identifier: MIT
#include "app/app_coordinator.h"

#include "agents/agent_integrations.h"
#include "agents/hook_router.h"
#include "agents/hook_sender_cleanup.h"
#include "app/agent_notification_coordinator.h"
#include "app/app_model.h"
#include "app/idle_heap_trim.h"
#include "app/remote_host_enrollment.h"
#include "app/remote_host_links.h"
#include "app/system_notification_sender.h"
#include "base/one_shot_timers.h"
#include "bridge/bridge_token_follower.h"
#include "bridge/installation_token_store.h"
#include "bridge/local_http_server.h"
#include "claude/claude_pending_request_registry.h"
#include "claude/claude_session_liveness.h"
#include "codex/codex_app_server_controller.h"
#include "codex/codex_pending_request_registry.h"
#include "hooks/support_paths.h"
#include "model/agent_kind.h"
#include "model/agent_process_watch.h"
#include "model/agent_session_store.h"
#include "model/pending_request_source.h"

#include <QDir>
#include <QMetaObject>
#include <QProcessEnvironment>
#include <QUuid>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace quorrel {

namespace {

// Calls `reply` exactly once: with the given value, or with `fallback` when the work that should have
// answered is dropped (its queued call discarded at shutdown), so that no caller waits for ever.
class ReplyOnce {
public:
    ReplyOnce(std::function<void(bool)> reply, bool fallback)
        : m_reply(std::move(reply)), m_fallback(fallback) {}
    // Copying is deleted because a copy would carry its own flag, and its destructor would reply a
    // second time; callers share one instance through a shared_ptr instead.
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    // Whatever copy is destroyed last replies with the fallback unless call() already ran; the
    // posted lambda in replyFromServices holds the only shared copy, so a lambda discarded without
    // running still ends in one reply.
    ~ReplyOnce() { call(m_fallback); }

    void call(bool value) {
        // exchange() sets the flag and returns its old value in one step, so of call() and the
        // destructor only the first to get here replies, on whichever thread it runs.
        if (m_done.exchange(true))
            return;
        // An empty reply function is skipped rather than invoked.
        if (m_reply)
            m_reply(value);
    }

private:
    std::function<void(bool)> m_reply;
    bool m_fallback;
    std::atomic_bool m_done{false};
};

} // namespace

// Builds the services objects here on the GUI thread and hands them to the services thread;
// nothing listens or subscribes until start(). m_options is declared before m_heapTrim, so the
// moved-in options are in place when the quiet period is read.
AppCoordinator::AppCoordinator(AppModel* model, AppCoordinatorOptions options, QObject* parent)
    : QObject(parent), m_model(model), m_options(std::move(options)),
      m_heapTrim(
          new IdleHeapTrim(m_options.heapTrimQuietPeriod, IdleHeapTrim::releaseFreeHeap, qtTimers(), this)),
      m_services(QStringLiteral("quorrel-services"), m_options.shutdownWait) {
    // Every burst of events ends in model changes on this thread, after the services thread is done with it.
    connect(m_model, &AppModel::sessionsChanged, m_heapTrim, &IdleHeapTrim::noteActivity);
    // Either model signal restarts the heap trim's quiet period, so memory is released only after
    // a quiet period with neither.
    connect(m_model, &AppModel::pendingRequestsChanged, m_heapTrim, &IdleHeapTrim::noteActivity);
    m_store = new AgentSessionStore;
    // The timers option may be null and is passed to both registries as it is; the empty braces
    // keep each registry's default options.
    m_claudeRegistry = new ClaudePendingRequestRegistry(m_store, {}, m_options.timers);
    m_codexRegistry =
        new CodexPendingRequestRegistry(m_options.codexAnswerTimeout, m_store, {},
                                        CodexPendingRequestRegistry::defaultRefusalQuiet, m_options.timers);
    // A sender from the options' factory when one is given, otherwise one for the session bus.
    std::unique_ptr<NotificationSending> sender = m_options.makeNotificationSender
                                                      ? m_options.makeNotificationSender()
                                                      : std::make_unique<SystemNotificationSender>();
    // A small file, read here before anything runs.
    m_model->setNotificationSettings(NotificationSettings::load(settingsFile()));
    // The coordinator's first options carry the settings just loaded into the model, so it starts
    // with the saved choices rather than defaults.
    AgentNotificationCoordinator::Options notificationOptions;
    notificationOptions.settings = m_model->notificationSettings();
    notificationOptions.activeWindow = m_options.activeWindow;
    m_notifications = new AgentNotificationCoordinator(std::move(sender), notificationOptions);
    // After this, the store, both registries and the notification coordinator belong to the
    // services thread and are reached through posted work.
    for (QObject* object : {static_cast<QObject*>(m_store), static_cast<QObject*>(m_claudeRegistry),
                            static_cast<QObject*>(m_codexRegistry), static_cast<QObject*>(m_notifications)})
        m_services.adopt(object);
    // Wired in the constructor, so settings edits and notification actions are connected whether
    // or not start() ever runs.
    wireNotifications();
}

AppCoordinator::~AppCoordinator() {
    // Cancelling first means no snapshot still queued from the services thread reaches the model
    // while the services are torn down.
    cancelStreams();
    // The server goes first: the hooks still waiting on it get the fallback while the registry still exists.
    m_services.finish([this] {
        delete m_remoteHosts; // ends every ssh
        m_remoteHosts = nullptr;
        endBridge();
        delete m_codex; // kills a child that is still running
        m_codex = nullptr;
        delete m_claudeLiveness;
        m_claudeLiveness = nullptr;
        delete m_notifications;
        delete m_codexRegistry;
        delete m_claudeRegistry;
        delete m_store;
        m_notifications = nullptr;
        m_codexRegistry = nullptr;
        m_claudeRegistry = nullptr;
        m_store = nullptr;
    });
}

QString AppCoordinator::supportFolder() const {
    if (!m_options.supportFolder.isEmpty())
        return m_options.supportFolder;
    return SupportPaths::defaultFolder();
}

QString AppCoordinator::settingsFile() const {
    const QString support = supportFolder();
    // Without a support folder the path stays empty, never a bare "/settings.ini".
    return support.isEmpty() ? QString() : support + QStringLiteral("/settings.ini");
}

QString AppCoordinator::runtimeFolder() const {
    return m_options.runtimeFolder.isEmpty() ? RemoteHostLinks::defaultRuntimeFolder()
                                             : m_options.runtimeFolder;
}

QString AppCoordinator::homeFolder() const {
    return m_options.homeFolder.isEmpty() ? QDir::homePath() : m_options.homeFolder;
}

// A second call, or a call once stop() has begun, changes nothing but still runs `done` at once,
// so a caller waiting on it is never left hanging.
void AppCoordinator::start(DemoState demoState, std::function<void()> done) {
    if (m_started || m_stopping) {
        if (done)
            done();
        return;
    }
    m_started = true;
    // Demo mode skips the token, the bridge and Codex entirely.
    if (demoState != DemoState::off)
        startDemo(demoState, std::move(done));
    else
        startNormally(std::move(done));
}

void AppCoordinator::startNormally(std::function<void()> done) {
    const QString support = supportFolder();
    // Both early failures go through bridgeFailed, which still wires the model and its streams, so
    // the window works without a bridge; `done` runs either way.
    if (support.isEmpty()) {
        bridgeFailed(QStringLiteral("no folder for Quorrel's data could be found"));
        if (done)
            done();
        return;
    }
    // The token file is a few bytes: read (or created) here, before anything listens.
    const QString tokenPath = SupportPaths{support}.tokenFile();
    const Result<QString> token = InstallationTokenStore(tokenPath).loadOrCreate();
    if (!token) {
        bridgeFailed(token.error().description);
        if (done)
            done();
        return;
    }

    const QString tokenText = token.value();
    const QString liveSessionsPath = support + QStringLiteral("/live-sessions.json");
    // Everything that listens is made on the services thread; `done` is moved through both
    // lambdas, so it runs exactly once, back on the GUI thread.
    m_services.post([this, tokenText, tokenPath, liveSessionsPath, done = std::move(done)]() mutable {
        auto* router = new HookRouter(m_store, m_claudeRegistry, m_options.permissionTimeout);
        router->setAnswerPermissionRequestsImmediately(m_options.answerPermissionRequestsImmediately);
        auto* server =
            new LocalHTTPServer(router, HTTPServerLimits{.requestTimeout = m_options.requestTimeout},
                                m_options.timers ? *m_options.timers : qtTimers());
        // The server is started with the configured port and the token just read or created.
        const Result<void> started = server->start(m_options.port, tokenText);
        std::optional<QString> failure;
        quint16 port = 0;
        if (started) {
            // m_server and m_router are set only on success, so endBridge sees only a started
            // pair; on failure both are deleted here, the server before the router it was built
            // with.
            m_server = server;
            m_router = router;
            port = server->port();
            // In the same turn as the start: no hook is applied before the sessions from before are back.
            startClaudeLiveness(router, liveSessionsPath);
            followToken(server, tokenPath, tokenText);
            if (m_options.startRemoteHosts)
                startRemoteHosts(server);
        } else {
            failure = started.error().description;
            delete server;
            delete router;
        }
        // The outcome returns to the GUI thread as a queued call on this object. If stop() began
        // meanwhile, a success skips the wiring, but `done` still runs.
        QMetaObject::invokeMethod(
            this,
            [this, failure, port, tokenText, done = std::move(done)] {
                if (failure) {
                    bridgeFailed(*failure);
                } else if (!m_stopping) {
                    m_model->setBridgeStatus(QStringLiteral("Bridge 127.0.0.1:%1").arg(port));
                    configureInstallers(tokenText);
                    configureRemoteHosts();
                    if (m_options.startCodex)
                        startCodexTask();
                    wireUI();
                    startStreams();
                }
                if (done)
                    done();
            },
            Qt::QueuedConnection);
    });
}

void AppCoordinator::followToken(LocalHTTPServer* server, const QString& path, const QString& token) {
    // The follower is parented to the server, so it is deleted with it in endBridge.
    auto* follower = new BridgeTokenFollower(path, token, server);
    // The server is the context, so the new token is set on the services thread; the installers
    // are then rebuilt on the GUI thread, unless stop() has begun.
    connect(follower, &BridgeTokenFollower::tokenChanged, server, [this, server](const QString& changed) {
        server->setToken(changed);
        // Installs from the menu write scripts for the token the bridge takes.
        QMetaObject::invokeMethod(
            this,
            [this, changed] {
                if (!m_stopping)
                    configureInstallers(changed);
            },
            Qt::QueuedConnection);
    });
    follower->start();
}

void AppCoordinator::startClaudeLiveness(HookRouter* router, const QString& liveSessionsPath) {
    auto* processes = new AgentProcessWatch;
    // The process watch is parented to the liveness object and goes with it; the router's observer
    // holds the raw liveness pointer, so the liveness is deleted after the router in stop() and
    // the destructor.
    m_claudeLiveness =
        new ClaudeSessionLiveness(m_store, m_claudeRegistry, processes, m_options.claudeSilence);
    processes->setParent(m_claudeLiveness);
    ClaudeSessionLiveness* liveness = m_claudeLiveness;
    router->setClaudeHookObserver(
        [liveness](const ClaudeHookSighting& sighting) { liveness->noteHook(sighting); });
    liveness->start();
    liveness->keepLiveSessionsIn(ClaudeLiveSessionsFile(liveSessionsPath));
}

void AppCoordinator::bridgeFailed(const QString& description) {
    m_model->setBridgeStatus(QStringLiteral("Bridge error: ") + description);
    // Installing hooks that point at a bridge which is not there would be a failure reported as success.
    const AppModel::HookHandler notRunning = [] {
        return Result<void>(Error{Error::notRunning, AppCoordinator::bridgeNotRunning});
    };
    for (AgentKind agent : allAgentKinds) {
        m_model->setInstallHooksHandler(agent, notRunning);
        m_model->setUninstallHooksHandler(agent, notRunning);
    }
    // Hosts added meanwhile are linked to by the next start.
    configureRemoteHosts();
    // The model still follows the store and registries without a bridge.
    wireUI();
    startStreams();
}

void AppCoordinator::configureInstallers(const QString& token) {
    const QString support = supportFolder();
    const QString home = homeFolder();
    const quint16 port = m_options.port;

    // One shared list for every agent's uninstall handler, so removeUnusedHookSender sees all
    // agents' installers, not only the one just uninstalled.
    auto hooks = std::make_shared<const std::vector<AgentHooks>>(hookInstallersFor(home, support));
    for (const AgentHooks& agent : *hooks) {
        std::shared_ptr<HookInstaller> installer = agent.installer;
        // The status is read once here, when the installers are configured.
        m_model->setHookStatus(agent.agent, installer->status());
        m_model->setInstallHooksHandler(agent.agent,
                                        [installer, token, port] { return installer->install(token, port); });
        // After any uninstall, the sender goes once no agent's hooks are left.
        m_model->setUninstallHooksHandler(agent.agent, [installer, hooks] {
            const Result<void> uninstalled = installer->uninstall();
            // The sender is considered for removal only after a successful uninstall; a failed
            // uninstall is returned unchanged.
            return uninstalled ? removeUnusedHookSender(*hooks) : uninstalled;
        });
    }
}

void AppCoordinator::configureRemoteHosts() {
    const QString support = supportFolder();
    // Both handlers capture the support folder by value, as it was when configured.
    m_model->setAddRemoteHostHandler([support](const QString& name) { return addRemoteHost(support, name); });
    m_model->setRemoveRemoteHostHandler(
        [support](const QString& name) { return removeRemoteHost(support, name); });
}

void AppCoordinator::startRemoteHosts(LocalHTTPServer* server) {
    RemoteHostLinks::Options options;
    options.supportFolder = supportFolder();
    options.runtimeFolder = runtimeFolder();
    options.ssh = m_options.ssh;
    options.timers = m_options.remoteTimers;
    m_remoteHosts = new RemoteHostLinks(server, m_store, options);
    // The hosts object is the context, so the lambda runs on the services thread and only forwards
    // the list to the GUI thread.
    connect(m_remoteHosts, &RemoteHostLinks::hostsChanged, m_remoteHosts,
            [this](const QList<RemoteHostStatus>& hosts) {
                // Dropped when the coordinator is gone by then.
                QMetaObject::invokeMethod(
                    this, [this, hosts] { m_model->setRemoteHosts(hosts); }, Qt::QueuedConnection);
            });
    // A failure to start the links is only logged; the bridge keeps running.
    if (const Result<void> started = m_remoteHosts->start(); !started)
        qWarning("remote hosts: %s", qPrintable(started.error().description));
}

void AppCoordinator::startCodexTask() {
    // The Codex folder is resolved on the GUI thread: the option, else the default derived from
    // the environment and the home folder; only the socket path crosses to the services thread.
    const QString codexHome = m_options.codexHome.isEmpty()
                                  ? CodexAppServerController::defaultCodexHome(
                                        QProcessEnvironment::systemEnvironment(), homeFolder())
                                  : m_options.codexHome;
    CodexAppServerController::Timing timing;
    timing.answerTimeout = m_options.codexAnswerTimeout;
    m_services.post([this, timing, socket = CodexAppServerController::socketPathFor(codexHome)] {
        m_codex = new CodexAppServerController(m_store, m_codexRegistry, CodexEndpoint::localSocket(socket),
                                               timing);
        const auto show = [this](const QString& status) {
            // Dropped when the coordinator is gone by then.
            QMetaObject::invokeMethod(
                this, [this, status] { m_model->setCodexStatus(status); }, Qt::QueuedConnection);
        };
        // With the controller as context, the connection goes when the controller is deleted.
        connect(m_codex, &CodexAppServerController::statusChanged, m_codex, show);
        m_codex->start();
    });
}

template <typename Reply, typename Work>
void AppCoordinator::replyFromServices(const QPointer<AppCoordinator>& self, Reply reply, Work work) {
    std::function<void(bool)> answer;
    // A reply taking a bool gets the work's outcome; a reply taking nothing is wrapped so the
    // outcome is ignored.
    if constexpr (std::is_invocable_v<Reply&, bool>)
        answer = std::move(reply);
    else
        answer = [reply = std::move(reply)](bool) { reply(); };
    // With the coordinator gone there is no thread to post to, so the reply gets false at once.
    if (!self) {
        answer(false);
        return;
    }
    auto once = std::make_shared<ReplyOnce>(std::move(answer), false);
    // Both the work and the reply run on the services thread; if the posted lambda is dropped
    // unrun, ReplyOnce's destructor answers false.
    self->m_services.post([once, work = std::move(work)] { once->call(work()); });
}

std::vector<PendingRequestSource*> AppCoordinator::requestSources() const {
    // Claude's registry first, then Codex's; both the streams and the handlers follow this order.
    return {m_claudeRegistry, m_codexRegistry};
}

void AppCoordinator::wireNotifications() {
    // What the user does on a notification arrives from the services thread, and is done here as the cards
    // would do it.
    connect(m_notifications, &AgentNotificationCoordinator::answerChosen, this,
            [this](const PendingAgentRequest& request, const AnswerMap& answers) {
                // Answers chosen once stop() has begun are dropped; the model's reply is ignored.
                if (!m_stopping)
                    m_model->submit(
                        request, answers, [](bool) {}, AnswerPlace::notification);
            });
    connect(m_notifications, &AgentNotificationCoordinator::goToSessionRequested, m_model,
            &AppModel::goToSession);
    // The settings are saved on the GUI thread, then the copy is posted to the services thread;
    // the lambda holds the coordinator pointer, not `this`.
    connect(m_model, &AppModel::notificationSettingsChanged, this, [this] {
        const NotificationSettings settings = m_model->notificationSettings();
        settings.save(settingsFile());
        AgentNotificationCoordinator* notifications = m_notifications;
        m_services.post([notifications, settings] { notifications->setSettings(settings); });
    });
}

void AppCoordinator::wireUI() {
    const QPointer<AppCoordinator> self(this);
    // Made once and kept for later calls; the handler holds a guarded pointer, so once the object
    // is gone the handler does nothing and `done` is never called.
    if (!m_goToSession)
        m_goToSession = new GoToSession(qtTimers(), m_options.goToSession, this);
    m_model->setGoToSessionHandler([going = QPointer<GoToSession>(m_goToSession)](
                                       const AgentSession& session, AppModel::GoToSessionDone done) {
        if (going)
            going->go(session,
                      [done](const GoToSessionOutcome& outcome) { done(outcome.reached, outcome.location); });
    });
    // Each registry takes the answered questions off their sessions itself.
    for (PendingRequestSource* source : requestSources()) {
        // Each agent's answers go to its own registry; resolve runs on the services thread through
        // replyFromServices.
        m_model->setAnswerHandler(source->agent(), [self, source](const QString& id, const AnswerMap& answers,
                                                                  AnswerPlace from,
                                                                  AppModel::AnswerReply reply) {
            replyFromServices(self, std::move(reply),
                              [source, id, answers, from] { return source->resolve(id, answers, from); });
        });
        m_model->setCancelHandler(source->agent(),
                                  [self, source](const QString& id, AppModel::CancelDone done) {
                                      // A cancel that ran always reports true; only a dropped or
                                      // orphaned one reports false.
                                      replyFromServices(self, std::move(done), [source, id] {
                                          source->cancel(id);
                                          return true;
                                      });
                                  });
    }
}

template <typename Value, typename Publisher, typename Subscribe, typename Apply>
AppCoordinator::Stream AppCoordinator::follow(Publisher* publisher, Subscribe subscribe, Apply apply) {
    Stream stream;
    // The flag is shared between the stream and every delivery lambda, so setting it on the GUI
    // thread stops deliveries already queued.
    stream.cancelled = std::make_shared<std::atomic_bool>(false);
    auto subscription = std::make_shared<QUuid>(); // written and read on the services thread only
    // Subscribing is posted, and the id is written there; unsubscribe later reads it on the same
    // services thread.
    m_services.post([subscribe, apply, subscription, cancelled = stream.cancelled] {
        *subscription = subscribe(std::function<void(const Value&)>([apply, cancelled](const Value& value) {
            // Checked at each delivery, so a value already on its way when the stream is cancelled
            // is dropped.
            if (!*cancelled)
                apply(value);
        }));
    });
    stream.unsubscribe = [publisher, subscription] { publisher->unsubscribe(*subscription); };
    return stream;
}

// This object, on the GUI thread, receives the model's streams. The model shows the newest state, so
// each stream holds at most one snapshot on its way: however many events a burst brings and however slow
// this thread is, what waits for it stays one copy per stream, and the states it had no time for are
// skipped. The notification coordinator, on the services thread, must see every transition instead: it gets
// each change of one session, not a copy of every session.
void AppCoordinator::startStreams() {
    AgentNotificationCoordinator* notifications = m_notifications;
    AgentSessionStore* store = m_store;
    // The notification streams use the notification coordinator as receiver with every change and
    // every request list, in order; the model's streams below use this object and only the newest
    // state.
    m_notificationStream = follow<AgentSessionChanges>(
        store,
        [store, notifications](AgentSessionStore::ChangeCallback callback) {
            return store->subscribeChanges(notifications, std::move(callback));
        },
        [notifications](const AgentSessionChanges& changes) { notifications->consume(changes); });
    for (PendingRequestSource* source : requestSources()) {
        const AgentKind agent = source->agent();
        m_notificationRequestStreams.push_back(follow<PendingRequestSource::Shown>(
            source,
            [source, notifications](PendingRequestSource::ShownCallback callback) {
                return source->subscribeShown(notifications, std::move(callback), SnapshotDelivery::every);
            },
            [notifications, agent](const PendingRequestSource::Shown& requests) {
                notifications->consumeRequests(agent, requests);
            }));
    }
    AppModel* model = m_model;
    m_sessionStream = follow<AgentSessionStore::Snapshot>(
        store,
        [store, this](AgentSessionStore::SnapshotCallback callback) {
            return store->subscribe(this, std::move(callback), SnapshotDelivery::newest);
        },
        [model](const AgentSessionStore::Snapshot& sessions) { model->setSessions(sessions); });
    for (PendingRequestSource* source : requestSources()) {
        const AgentKind agent = source->agent();
        m_requestStreams.push_back(follow<PendingRequestSource::Shown>(
            source,
            [source, this](PendingRequestSource::ShownCallback callback) {
                return source->subscribeShown(this, std::move(callback), SnapshotDelivery::newest);
            },
            [model, agent](const PendingRequestSource::Shown& requests) {
                model->setPendingRequests(agent, requests);
            }));
        // Every ending, not only the newest: each is a line of its own in Recent and in the headless output.
        m_requestStreams.push_back(follow<EndedPrompt>(
            source,
            [source, this](PendingRequestSource::EndingCallback callback) {
                return source->subscribeEndings(this, std::move(callback));
            },
            [model](const EndedPrompt& prompt) { model->addEndedPrompt(prompt); }));
    }
}

// A stream never started or already cancelled has no flag, so a second cancel does nothing; the
// reset to Stream{} ensures that.
void AppCoordinator::cancel(Stream& stream) {
    if (!stream.cancelled)
        return;
    // Snapshots already on their way are dropped from now on; the publisher forgets the subscription later.
    *stream.cancelled = true;
    m_services.post(std::move(stream.unsubscribe));
    stream = Stream{};
}

void AppCoordinator::cancelStreams() {
    for (Stream& stream : m_requestStreams)
        cancel(stream);
    // The vectors are cleared once every stream in them is cancelled, so a later startStreams
    // begins from empty lists.
    m_requestStreams.clear();
    for (Stream& stream : m_notificationRequestStreams)
        cancel(stream);
    m_notificationRequestStreams.clear();
    cancel(m_sessionStream);
    cancel(m_notificationStream);
}

void AppCoordinator::startDemo(DemoState state, std::function<void()> done) {
    m_model->setBridgeStatus(demoBridgeStatus);
    wireUI();
    startStreams();
    // Seeding is posted after the subscriptions startStreams posted; `done` runs at once, before
    // the seeding has happened.
    m_services.post(
        [store = m_store, registry = m_claudeRegistry, state, timeout = m_options.demoRequestTimeout] {
            seedDemo(state, *store, *registry, timeout);
        });
    if (done)
        done();
}

void AppCoordinator::stop(std::function<void()> done) {
    // Set first so that GUI-thread callbacks still queued (start's outcome, token changes,
    // notification answers) skip their work.
    m_stopping = true;
    cancelStreams();
    m_services.post([this, done = std::move(done)]() mutable {
        // Every Claude Code hook still waiting gets the fallback now, while its connection is open.
        m_claudeRegistry->shutdown();
        if (m_codex) {
            // The controller is stopped now but deleted later on its own thread, unlike in the
            // destructor, where it is deleted outright.
            m_codex->stop();
            m_codex->deleteLater();
            m_codex = nullptr;
        }
        delete m_remoteHosts; // ends every ssh; held requests from the hosts get their fallback first
        m_remoteHosts = nullptr;
        endBridge();
        delete m_claudeLiveness;
        m_claudeLiveness = nullptr;
        // Back on the GUI thread once the services are down, to clear the model's handlers and run
        // `done`.
        QMetaObject::invokeMethod(
            this, [this, done = std::move(done)]() mutable { finishStop(std::move(done)); },
            Qt::QueuedConnection);
    });
}

void AppCoordinator::endBridge() {
    // Both steps work when nothing started; deleting a null router does nothing.
    if (m_server) {
        m_server->stop(); // held hooks get the fallback while the router and its registry still exist
        delete m_server;
        m_server = nullptr;
    }
    delete m_router;
    m_router = nullptr;
}

void AppCoordinator::finishStop(std::function<void()> done) {
    // Empty handlers leave the model no way to reach the stopped registries or the go-to-session
    // object.
    for (PendingRequestSource* source : requestSources()) {
        m_model->setAnswerHandler(source->agent(), {});
        m_model->setCancelHandler(source->agent(), {});
    }
    m_model->setGoToSessionHandler({});
    if (done)
        done();
}

} // namespace quorrel
