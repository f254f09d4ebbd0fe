#pragma once

#include "base/error.h"
#include "codex/codex_jsonrpc.h"
#include "codex/codex_pending_request.h"
#include "codex/codex_pending_request_registry.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QProcess;
class QTimer;
class QWebSocket;

namespace quorrel {

class AgentSessionStore;

// Runs `codex app-server` as a child listening on a free loopback port, connects to it over a WebSocket, and
// keeps Codex sessions and requests in step with it: notifications become session events in the store, server
// requests wait in the registry until the user answers (or the wait times out) and are then answered on the
// same connection.
//
// Lives on the services thread; every method must be called there. Nothing here blocks: start() and stop()
// report through callbacks, the receive path runs on the socket's signals, and every wait is a timer.
//
// The app-server only sends a thread's turns, items and requests to connections subscribed to that thread,
// so every (non-ephemeral) thread/started is followed by our own thread/resume request. Our request ids are
// texts ("quorrel-<n>"): the server numbers its own requests from 0, and a text id can never equal one of
// them. A thread without a turn yet answers "no rollout found"; we ask again when the thread next reports
// itself active, at most `resumeAttempts` times in all.
//
// The child runs in a process group of its own: the npm `codex` launcher is a wrapper around the native
// server, and the server ignores a first SIGTERM while an approval is pending, so terminating and killing
// only the launcher would leave the server running with the port open. stop() signals the whole group.
class CodexAppServerController : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int connectAttempts = 30;
        std::chrono::milliseconds connectRetryPause{100};
        // One attempt (WebSocket upgrade, initialize, its reply) that takes longer than this fails.
        std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(60)};
        // How long a server request waits for the user before it gets the fallback answer.
        std::chrono::milliseconds answerTimeout{hook_timeouts::permissionHold};
        // After SIGTERM the group is given terminateChecks x terminateCheckInterval before SIGKILL.
        int terminateChecks = 20;
        std::chrono::milliseconds terminateCheckInterval{50};
        // thread/resume requests per thread in all (the first one included).
        int resumeAttempts = 5;
    };

    enum class State {
        idle,      // no child
        starting,  // child launched, handshake not done yet
        connected, // frames are being received
        silent,    // the connection ended (closed, broken or a bad frame); only stop() and start() help
    };

    using StartReply = std::function<void(const Result<void>& outcome)>;
    using StopReply = std::function<void()>;

    static inline const QString executable = QStringLiteral("/usr/bin/env");
    static inline const QString notFoundOnPathMessage = QStringLiteral("codex was not found on PATH");
    static constexpr qint64 initializeRequestID = 1;
    static constexpr int notFoundExitStatus = 127; // env(1): the command was not found

    CodexAppServerController(AgentSessionStore* store, CodexPendingRequestRegistry* registry, Timing timing,
                             QObject* parent = nullptr);
    CodexAppServerController(AgentSessionStore* store, CodexPendingRequestRegistry* registry,
                             QObject* parent = nullptr)
        : CodexAppServerController(store, registry, Timing{}, parent) {}
    ~CodexAppServerController() override; // kills a child that is still running (stop() is the orderly way)

    // Launches the app-server and connects; `reply` runs once, on success only after the handshake. While a
    // child is recorded (starting or started) it replies success at once and does nothing else.
    void start(StartReply reply);

    // Ends the connection (close code 1001), shuts the registry down (every waiting request gets its
    // fallback), terminates the child's process group and kills it if it outlives the grace period. `reply`
    // runs once everything is done. A start() still in progress fails.
    void stop(StopReply reply = {});

    State state() const { return m_state; }
    quint16 port() const { return m_port; }
    // What a user runs in a terminal to attach to this app-server.
    QString remoteCommand() const { return remoteCommand(m_port); }
    static QString remoteCommand(quint16 port);

    // A loopback port nobody listens on right now (nothing reserves it afterwards).
    static Result<quint16> freePort();

    // The initialize request, and the check of its reply.
    static QByteArray initializeRequest();
    static Result<void> checkInitializeReply(const QByteArray& frame);

private:
    struct ThreadFollow {
        int attempts = 0;            // thread/resume requests sent
        bool inFlight = false;       // one is waiting for its reply
        bool awaitingActive = false; // "no rollout found": ask again once the thread is active
        bool activeWhileInFlight = false;
        bool subscribed = false;
    };

    void launch();
    void onProcessFinished(int exitCode, int exitStatus);
    void attemptConnection();
    void attemptFailed(const Error& error);
    void finishStart(const Result<void>& outcome);
    void beginReceiving(QWebSocket* socket);
    void endReceiving();
    void onFrame(QWebSocket* socket, const QByteArray& bytes);
    void onServerRequest(QWebSocket* socket, const CodexJSONRPC& frame);
    void onResolvedElsewhere(const CodexJSONRPC& frame);
    void onThreadStarted(QWebSocket* socket, const CodexJSONRPC& frame);
    void onThreadStatusChanged(QWebSocket* socket, const CodexJSONRPC& frame);
    void onOwnResponse(QWebSocket* socket, const CodexJSONRPC& frame);
    void sendResume(QWebSocket* socket, const QString& threadID);
    void answer(const CodexPendingRequest& request, QPointer<QWebSocket> socket,
                const CodexPendingRequestRegistry::Outcome& outcome);
    void discardSocket(QWebSocket* socket);
    void terminateChild(StopReply reply);

    AgentSessionStore* m_store;
    CodexPendingRequestRegistry* m_registry;
    Timing m_timing;

    State m_state = State::idle;
    quint16 m_port = 0;
    QProcess* m_process = nullptr;
    qint64 m_processGroup = 0;
    QPointer<QWebSocket> m_socket;       // the latest attempt's, then the connected one
    QTimer* m_timer;                     // the handshake timeout or the pause after a failed attempt
    std::function<void()> m_timerAction; // what m_timer does when it fires
    int m_attempt = 0;
    std::optional<Error> m_lastAttemptError;
    StartReply m_startReply;

    quint64 m_nextOwnRequest = 1;
    QHash<QString, QString> m_resumeRequests; // our request id -> thread id
    QHash<QString, ThreadFollow> m_threads;
};

QString toText(CodexAppServerController::State state);

} // namespace quorrel
