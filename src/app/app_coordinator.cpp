#include "app/app_coordinator.h"

#include "app/agent_notification_coordinator.h"
#include "app/app_model.h"
#include "app/idle_heap_trim.h"
#include "app/system_notification_sender.h"
#include "bridge/installation_token_store.h"
#include "bridge/local_http_server.h"
#include "claude/claude_hook_installer.h"
#include "claude/claude_pending_request_registry.h"
#include "codex/codex_app_server_controller.h"
#include "codex/codex_hook_installer.h"
#include "codex/codex_pending_request_registry.h"
#include "model/agent_event.h"
#include "model/agent_session_store.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>
#include <atomic>
#include <optional>

namespace quorrel {

namespace {

// Calls `reply` exactly once: with the given value, or with `fallback` when the work that should have
// answered is dropped (its queued call discarded at shutdown), so that no caller waits for ever.
template <typename T> class ReplyOnce {
public:
    ReplyOnce(std::function<void(T)> reply, T fallback) : m_reply(std::move(reply)), m_fallback(fallback) {}
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    ~ReplyOnce() { call(m_fallback); }

    void call(T value) {
        if (m_done.exchange(true))
            return;
        if (m_reply)
            m_reply(value);
    }

private:
    std::function<void(T)> m_reply;
    T m_fallback;
    std::atomic_bool m_done{false};
};

} // namespace

AppCoordinator::AppCoordinator(AppModel* model, AppCoordinatorOptions options, QObject* parent)
    : QObject(parent), m_model(model), m_options(std::move(options)),
      m_heapTrim(new IdleHeapTrim(m_options.heapTrimQuietPeriod, IdleHeapTrim::releaseFreeHeap, this)) {
    // Every burst of events ends in model changes on this thread, after the services thread is done with it.
    connect(m_model, &AppModel::sessionsChanged, m_heapTrim, &IdleHeapTrim::noteActivity);
    connect(m_model, &AppModel::pendingRequestsChanged, m_heapTrim, &IdleHeapTrim::noteActivity);
    m_thread.setObjectName(QStringLiteral("quorrel-services"));
    m_anchor = new QObject;
    m_store = new AgentSessionStore;
    m_claudeRegistry = new ClaudePendingRequestRegistry;
    m_codexRegistry = new CodexPendingRequestRegistry(m_options.codexAnswerTimeout);
    std::unique_ptr<NotificationSending> sender = m_options.makeNotificationSender
                                                      ? m_options.makeNotificationSender()
                                                      : std::make_unique<SystemNotificationSender>();
    m_notifications = new AgentNotificationCoordinator(std::move(sender));
    for (QObject* object : {m_anchor, static_cast<QObject*>(m_store), static_cast<QObject*>(m_claudeRegistry),
                            static_cast<QObject*>(m_codexRegistry), static_cast<QObject*>(m_notifications)})
        object->moveToThread(&m_thread);
    m_thread.start();
}

AppCoordinator::~AppCoordinator() {
    cancel(m_streamTask);
    cancel(m_pendingTask);
    cancel(m_codexPendingTask);
    if (!m_thread.isRunning()) {
        delete m_anchor;
        return;
    }
    // The server goes first: the hooks still waiting on it get the fallback while the registry still exists.
    onServices([this] {
        if (m_server) {
            m_server->stop();
            delete m_server;
            m_server = nullptr;
        }
        delete m_codex; // kills a child that is still running
        m_codex = nullptr;
        delete m_codexStopping; // a stop() still under way: its reply is never called now
        m_codexStopping = nullptr;
        delete m_notifications;
        delete m_codexRegistry;
        delete m_claudeRegistry;
        delete m_store;
        m_notifications = nullptr;
        m_codexRegistry = nullptr;
        m_claudeRegistry = nullptr;
        m_store = nullptr;
        // Quitting from here, after the teardown, rather than from the GUI thread: work posted before it
        // (relays to delete, answers in flight) has run by now.
        QThread::currentThread()->quit();
    });
    if (m_thread.wait(QDeadlineTimer(m_options.shutdownWait)))
        delete m_anchor; // the thread has ended: work still queued for it is discarded with it
    // Otherwise the services thread is stuck; its objects are left to the process's end rather than deleted
    // under its feet.
}

QString AppCoordinator::supportFolder() const {
    if (!m_options.supportFolder.isEmpty())
        return m_options.supportFolder;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/Quorrel");
}

QString AppCoordinator::homeFolder() const {
    return m_options.homeFolder.isEmpty() ? QDir::homePath() : m_options.homeFolder;
}

void AppCoordinator::onServices(std::function<void()> work) {
    QMetaObject::invokeMethod(m_anchor, std::move(work), Qt::QueuedConnection);
}

void AppCoordinator::start(DemoState demoState, std::function<void()> done) {
    if (m_started || m_stopping) {
        if (done)
            done();
        return;
    }
    m_started = true;
    if (demoState != DemoState::off)
        startDemo(demoState, std::move(done));
    else
        startNormally(std::move(done));
}

void AppCoordinator::startNormally(std::function<void()> done) {
    const QString support = supportFolder();
    if (support.isEmpty()) {
        bridgeFailed(QStringLiteral("no folder for Quorrel's data could be found"));
        if (done)
            done();
        return;
    }
    // The token file is a few bytes: read (or created) here, before anything listens.
    const Result<QString> token =
        InstallationTokenStore(support + QStringLiteral("/bridge.token")).loadOrCreate();
    if (!token) {
        bridgeFailed(token.error().description);
        if (done)
            done();
        return;
    }

    const QString tokenText = token.value();
    onServices([this, tokenText, done = std::move(done)]() mutable {
        auto* server = new LocalHTTPServer(tokenText, m_store, m_claudeRegistry, m_options.requestTimeout,
                                           m_options.permissionTimeout);
        server->setAnswerPermissionRequestsImmediately(m_options.answerPermissionRequestsImmediately);
        const Result<void> started = server->start(m_options.port);
        std::optional<QString> failure;
        quint16 port = 0;
        if (started) {
            m_server = server;
            port = server->port();
        } else {
            failure = started.error().description;
            delete server;
        }
        QMetaObject::invokeMethod(
            this,
            [this, failure, port, tokenText, done = std::move(done)] {
                if (failure) {
                    bridgeFailed(*failure);
                } else if (!m_stopping) {
                    m_model->setBridgeStatus(QStringLiteral("Bridge 127.0.0.1:%1").arg(port));
                    configureInstallers(tokenText);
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

void AppCoordinator::bridgeFailed(const QString& description) {
    m_model->setBridgeStatus(QStringLiteral("Bridge error: ") + description);
    // Installing hooks that point at a bridge which is not there would be a failure reported as success.
    const AppModel::HookHandler notRunning = [] {
        return Result<void>(Error{Error::notRunning, AppCoordinator::bridgeNotRunning});
    };
    m_model->setInstallClaudeHooks(notRunning);
    m_model->setUninstallClaudeHooks(notRunning);
    m_model->setInstallCodexHooks(notRunning);
    m_model->setUninstallCodexHooks(notRunning);
    wireUI();
    startStreams();
}

void AppCoordinator::configureInstallers(const QString& token) {
    const QString support = supportFolder();
    const QString home = homeFolder();
    const quint16 port = m_options.port;

    auto claude = std::make_shared<ClaudeHookInstaller>(ClaudeHookInstaller::forFolders(home, support));
    m_model->setClaudeHookStatus(claude->status());
    m_model->setInstallClaudeHooks([claude, token, port] { return claude->install(token, port); });
    m_model->setUninstallClaudeHooks([claude] { return claude->uninstall(); });

    auto codex = std::make_shared<CodexHookInstaller>(CodexHookInstaller::forFolders(home, support));
    m_model->setCodexHookStatus(codex->status());
    m_model->setInstallCodexHooks([codex, token, port] { return codex->install(token, port); });
    m_model->setUninstallCodexHooks([codex] { return codex->uninstall(); });
}

void AppCoordinator::startCodexTask() {
    m_model->setCodexStatus(QStringLiteral("Starting Codex app-server\u2026"));
    CodexAppServerController::Timing timing;
    timing.answerTimeout = m_options.codexAnswerTimeout;
    onServices([this, timing] {
        m_codex = new CodexAppServerController(m_store, m_codexRegistry, timing);
        QPointer<CodexAppServerController> codex = m_codex;
        m_codex->start([this, codex](const Result<void>& outcome) {
            const QString status =
                outcome ? QStringLiteral("Connected: ") + (codex ? codex->remoteCommand() : QString())
                        : QStringLiteral("Codex app-server error: ") + outcome.error().description;
            // Dropped when the coordinator is gone by then.
            QMetaObject::invokeMethod(
                this, [this, status] { m_model->setCodexStatus(status); }, Qt::QueuedConnection);
        });
    });
}

void AppCoordinator::wireUI() {
    const QPointer<AppCoordinator> self(this);

    m_model->setAnswerClaude(
        [self](const QString& id, const AnswerMap& answers, AppModel::AnswerReply reply) {
            if (!self) {
                reply(false);
                return;
            }
            auto once = std::make_shared<ReplyOnce<bool>>(std::move(reply), false);
            AgentSessionStore* store = self->m_store;
            ClaudePendingRequestRegistry* registry = self->m_claudeRegistry;
            self->onServices([store, registry, id, answers, once] {
                std::optional<ClaudePermissionRequest> request;
                for (const ClaudePermissionRequest& pending : registry->pendingRequests()) {
                    if (pending.requestID == id) {
                        request = pending;
                        break;
                    }
                }
                if (!registry->resolve(id, answers)) {
                    once->call(false);
                    return;
                }
                if (request) {
                    for (const AgentQuestion& question : std::as_const(request->questions))
                        store->answer(question.id, AgentKind::claudeCode, request->sessionID);
                }
                once->call(true);
            });
        });

    m_model->setCancelClaude([self](const QString& id, AppModel::CancelDone done) {
        if (!self) {
            done();
            return;
        }
        auto once = std::make_shared<ReplyOnce<bool>>([done = std::move(done)](bool) { done(); }, false);
        ClaudePendingRequestRegistry* registry = self->m_claudeRegistry;
        self->onServices([registry, id, once] {
            registry->cancel(id);
            once->call(true);
        });
    });

    m_model->setAnswerCodex([self](const QString& id, const AnswerMap& answers, AppModel::AnswerReply reply) {
        if (!self) {
            reply(false);
            return;
        }
        auto once = std::make_shared<ReplyOnce<bool>>(std::move(reply), false);
        CodexPendingRequestRegistry* registry = self->m_codexRegistry;
        // The Codex controller updates the session itself once its response has gone out.
        self->onServices([registry, id, answers, once] { once->call(registry->resolve(id, answers)); });
    });

    m_model->setCancelCodex([self](const QString& id, AppModel::CancelDone done) {
        if (!self) {
            done();
            return;
        }
        auto once = std::make_shared<ReplyOnce<bool>>([done = std::move(done)](bool) { done(); }, false);
        CodexPendingRequestRegistry* registry = self->m_codexRegistry;
        self->onServices([registry, id, once] {
            registry->cancel(id);
            once->call(true);
        });
    });
}

void AppCoordinator::startStreams() {
    auto makeTask = [this] {
        StreamTask task;
        task.relay = new QObject;
        task.relay->moveToThread(&m_thread);
        task.cancelled = std::make_shared<bool>(false);
        return task;
    };
    m_streamTask = makeTask();
    m_pendingTask = makeTask();
    m_codexPendingTask = makeTask();

    AppModel* model = m_model;
    const StreamTask sessions = m_streamTask;
    const StreamTask claude = m_pendingTask;
    const StreamTask codex = m_codexPendingTask;
    onServices([this, model, sessions, claude, codex] {
        AgentNotificationCoordinator* notifications = m_notifications;
        // The notification coordinator sees every snapshot before the model does.
        m_store->subscribe(sessions.relay, [notifications, model, cancelled = sessions.cancelled](
                                               const AgentSessionStore::Snapshot& snapshot) {
            notifications->consume(snapshot);
            QMetaObject::invokeMethod(
                model,
                [model, cancelled, snapshot] {
                    if (!*cancelled)
                        model->setSessions(snapshot);
                },
                Qt::QueuedConnection);
        });
        m_claudeRegistry->subscribe(
            claude.relay,
            [model, cancelled = claude.cancelled](const ClaudePendingRequestRegistry::Snapshot& requests) {
                QMetaObject::invokeMethod(
                    model,
                    [model, cancelled, requests] {
                        if (!*cancelled)
                            model->setPendingClaudeRequests(requests);
                    },
                    Qt::QueuedConnection);
            });
        m_codexRegistry->subscribe(codex.relay, [model, cancelled = codex.cancelled](
                                                    const CodexPendingRequestRegistry::Snapshot& requests) {
            QMetaObject::invokeMethod(
                model,
                [model, cancelled, requests] {
                    if (!*cancelled)
                        model->setPendingCodexRequests(requests);
                },
                Qt::QueuedConnection);
        });
    });
}

void AppCoordinator::cancel(StreamTask& task) {
    if (!task.relay)
        return;
    *task.cancelled = true;
    QObject* relay = task.relay;
    // Destroying the relay ends its subscription; the publisher forgets it.
    onServices([relay] { delete relay; });
    task = StreamTask{};
}

void AppCoordinator::cancelStreams() {
    cancel(m_pendingTask);
    cancel(m_streamTask);
    cancel(m_codexPendingTask);
}

void AppCoordinator::startDemo(DemoState state, std::function<void()> done) {
    m_model->setBridgeStatus(demoBridgeStatus);
    wireUI();
    startStreams();
    const std::chrono::milliseconds timeout = m_options.demoRequestTimeout;
    onServices([this, state, timeout] {
        AgentEvent started =
            AgentEvent::make(AgentKind::claudeCode, demoSessionID, AgentEventKind::sessionStarted);
        started.cwd = demoCwd;
        started.title = demoTitle;
        m_store->apply(started);
        if (state == DemoState::working) {
            m_store->apply(
                AgentEvent::make(AgentKind::claudeCode, demoSessionID, AgentEventKind::workStarted));
        } else if (state == DemoState::needsInput) {
            AgentEvent asked =
                AgentEvent::make(AgentKind::claudeCode, demoSessionID, AgentEventKind::inputRequested);
            asked.question = demoQuestion();
            m_store->apply(asked);
            // Whatever ends the wait (an answer, a dismissal, the timeout, shutdown), nobody is waiting for
            // it.
            m_claudeRegistry->registerAndWait(demoPermissionRequest(), timeout, [](const QByteArray&) {});
        }
    });
    if (done)
        done();
}

void AppCoordinator::stop(std::function<void()> done) {
    m_stopping = true;
    cancelStreams();
    onServices([this, done = std::move(done)]() mutable {
        // Every Claude Code hook still waiting gets the fallback now, while its connection is open.
        m_claudeRegistry->shutdown();
        auto afterCodex = [this, done = std::move(done)]() mutable {
            if (m_server) {
                m_server->stop();
                delete m_server;
                m_server = nullptr;
            }
            QMetaObject::invokeMethod(
                this, [this, done = std::move(done)]() mutable { finishStop(std::move(done)); },
                Qt::QueuedConnection);
        };
        if (m_codex) {
            CodexAppServerController* codex = m_codex;
            m_codex = nullptr;
            m_codexStopping = codex;
            codex->stop([this, codex, afterCodex = std::move(afterCodex)]() mutable {
                m_codexStopping = nullptr;
                codex->deleteLater();
                afterCodex();
            });
        } else {
            afterCodex();
        }
    });
}

void AppCoordinator::finishStop(std::function<void()> done) {
    m_model->setAnswerClaude({});
    m_model->setCancelClaude({});
    m_model->setAnswerCodex({});
    m_model->setCancelCodex({});
    if (done)
        done();
}

} // namespace quorrel
