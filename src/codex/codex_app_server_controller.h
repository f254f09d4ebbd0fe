// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "codex/codex_pending_request_registry.h"
#include "codex/codex_thread_follower.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QTimer;
class QWebSocket;

namespace quorrel {

class AgentSessionStore;
class CodexProcessGroup;

// Runs `codex app-server` as a child listening on a free loopback port, connects to it over a WebSocket, and
// hands every frame to a CodexThreadFollower, which keeps Codex sessions and requests in step with the
// server. Owns the connection, the start and stop sequence and the state; the child's process group is a
// CodexProcessGroup.
//
// Lives on the services thread; every method must be called there. Nothing here blocks: start() and stop()
// report through callbacks, the receive path runs on the socket's signals, and every wait is a timer.
class CodexAppServerController : public QObject {
    Q_OBJECT
public:
    // Largest message accepted from the app-server (16 MiB, what it advertises as its own limit).
    static constexpr quint64 maxIncomingMessageBytes = 16 * 1024 * 1024;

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
    static constexpr qint64 initializeRequestID = CodexThreadFollower::initializeRequestID;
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
    static QByteArray initializeRequest() { return CodexThreadFollower::initializeRequest(); }
    static Result<void> checkInitializeReply(const QByteArray& frame) {
        return CodexThreadFollower::checkInitializeReply(frame);
    }

private:
    void launch();
    void onProcessFinished(int exitCode, int exitStatus);
    void attemptConnection();
    void attemptFailed(const Error& error);
    void retryOrGiveUp();
    void finishStart(const Result<void>& outcome);
    void stopTimers();
    void beginReceiving(QWebSocket* socket);
    void endReceiving();
    void onFrame(QWebSocket* socket, const QByteArray& bytes);
    void discardSocket(QWebSocket* socket);

    CodexPendingRequestRegistry* m_registry;
    Timing m_timing;
    CodexProcessGroup* m_child;
    CodexThreadFollower* m_follower;

    State m_state = State::idle;
    quint16 m_port = 0;
    QPointer<QWebSocket> m_socket; // the latest attempt's, then the connected one
    QTimer* m_handshakeTimer;      // the current attempt's time limit
    QTimer* m_retryTimer;          // the pause after a failed attempt
    int m_attempt = 0;
    std::optional<Error> m_lastAttemptError;
    StartReply m_startReply;
};

QString toText(CodexAppServerController::State state);

} // namespace quorrel
