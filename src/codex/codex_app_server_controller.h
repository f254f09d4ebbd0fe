// SPDX-License-Identifier: MIT
#pragma once

#include "base/clock.h"
#include "base/error.h"
#include "base/hook_timeouts.h"
#include "codex/codex_pending_request_registry.h"
#include "codex/codex_thread_follower.h"
#include "codex/websocket_client.h"
#include "model/origin.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>

class QFileSystemWatcher;
class QProcess;
class QProcessEnvironment;
class QTimer;

namespace quorrel {

class AgentSessionStore;

// How long the controller waits for what, and where it reads the time (CodexAppServerController).
struct CodexAppServerTiming {
    // From the connection attempt to the initialize reply.
    std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(10)};
    // How long a server request waits for the user before it gets the fallback answer.
    std::chrono::milliseconds answerTimeout{hook_timeouts::permissionHold};
    // The pause after the first failed attempt while the socket is there; it doubles per failure.
    std::chrono::milliseconds retryPause{std::chrono::seconds(1)};
    std::chrono::milliseconds longestRetryPause{std::chrono::minutes(5)};
    // How long a connection must have lasted after its initialize reply for its end to be no failure.
    std::chrono::milliseconds healthyConnection{std::chrono::seconds(30)};
    // How long sessions stay listed as disconnected after the connection is lost and before they leave,
    // unless a new connection brings them back.
    std::chrono::milliseconds disconnectedGrace{std::chrono::minutes(2)};
    // thread/resume requests per thread and turn (the first one included).
    int resumeAttempts = 5;
    // Where the lifetime of a connection is measured.
    MonotonicClock clock = monotonicNow;
};

// Where the controller finds the app-server: the daemon's socket on this machine, or a program whose standard
// input and output reach a daemon elsewhere (`ssh HOST codex app-server proxy`).
struct CodexEndpoint {
    static CodexEndpoint localSocket(QString path) { return CodexEndpoint{std::move(path), {}, {}}; }
    // `startProcess` returns the program started (or starting), given away to the controller, which ends it
    // with the connection.
    static CodexEndpoint process(Origin origin, std::function<QProcess*()> startProcess) {
        return CodexEndpoint{{}, std::move(startProcess), std::move(origin)};
    }

    QString socketPath;
    std::function<QProcess*()> startProcess;
    Origin origin;
};

// Joins the Codex app-server that the user's terminals share: a per-user daemon behind a Unix-domain socket
// ($CODEX_HOME/app-server-control/app-server-control.sock) that a plain `codex` starts. Quorrel is one more
// client there and never starts, stops or signals the daemon: started by us, it would run every later Codex
// session with our environment instead of the user's shell's.
//
// While nothing listens on the socket it waits, watching the socket's folder (and the folder the socket's
// link points into) instead of polling, and tries again when either changes. Attempts that fail while the
// socket is there are repeated after a pause that doubles up to `longestRetryPause`. A connection that ends
// after it has lasted `healthyConnection` is tried again at once and the pause starts over; one that ends
// sooner counts as one more failed attempt, so that a daemon which accepts us and then hangs up (or sends
// what we refuse) is not hammered. Every message of the connection goes to a CodexThreadFollower.
//
// Through a program instead of the socket there is nothing to watch: every end of the program is one more
// failed attempt, tried again after the growing pause.
//
// Lives on the services thread; every method must be called there. Nothing here blocks; connected and idle
// it runs no timer.
class CodexAppServerController : public QObject {
    Q_OBJECT
public:
    // Declared outside, so that it can be the constructor's default argument.
    using Timing = CodexAppServerTiming;

    enum class State {
        idle,       // not started, or stopped
        waiting,    // no server on the socket; watching for one
        connecting, // an attempt is under way
        connected,  // initialized; messages are being followed
    };

    static inline const QString waitingStatus =
        QStringLiteral("Waiting for Codex: start codex in a terminal");
    static inline const QString connectingStatus = QStringLiteral("Connecting to Codex\u2026");
    static inline const QString connectedStatus = QStringLiteral("Following Codex sessions");

    CodexAppServerController(AgentSessionStore* store, CodexPendingRequestRegistry* registry,
                             CodexEndpoint endpoint, Timing timing = {}, QObject* parent = nullptr);
    ~CodexAppServerController() override;

    // Where the daemon listens: $CODEX_HOME (else <home>/.codex) +
    // /app-server-control/app-server-control.sock.
    static QString socketPathFor(const QString& codexHome);
    static QString defaultCodexHome(const QProcessEnvironment& environment, const QString& homeFolder);

    // Starts attaching; the state and status text tell how it goes. Does nothing unless idle.
    void start();

    // Ends the connection (close code 1001) and stops watching. Requests still waiting end without an
    // answer: they stay with the terminal that shows them.
    void stop();

    State state() const { return m_state; }
    QString statusText() const { return m_status; }
    QString socketPath() const { return m_endpoint.socketPath; }
    const Origin& origin() const { return m_endpoint.origin; }

Q_SIGNALS:
    void statusChanged(const QString& status);

private:
    void attempt();
    void onOpened();
    void onMessage(const QByteArray& message);
    void onClosed(const QString& error);
    void failed(const QString& reason);
    bool connectionLasted() const;
    void wait();
    void watchFolders();
    void dropClient();
    void setState(State state, const QString& status);
    bool throughProcess() const { return bool(m_endpoint.startProcess); }
    // Whether the daemon's socket is there; a program is always worth a try.
    bool socketExists() const;

    CodexEndpoint m_endpoint;
    Timing m_timing;
    CodexThreadFollower* m_follower;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_handshakeTimer;
    QTimer* m_retryTimer;
    QTimer* m_graceTimer;
    QPointer<WebSocketClient> m_client;
    bool m_initialized = false;
    std::chrono::steady_clock::time_point m_initializedAt;
    std::chrono::milliseconds m_nextRetryPause;

    State m_state = State::idle;
    QString m_status;
};

QString toText(CodexAppServerController::State state);

} // namespace quorrel
