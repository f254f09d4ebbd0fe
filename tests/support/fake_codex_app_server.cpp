// SPDX-License-Identifier: MIT
// Over 400 lines: a whole stand-in program (the Codex app-server the tests start as `codex`) kept in one
// file, so that it builds on its own without the code it is used to test (only the WebSocket frame layer and
// the server end of the upgrade are shared with the tests). A stand-in for `codex app-server --listen
// ws://127.0.0.1:PORT`, and for the per-user daemon, `codex app-server --listen unix://[PATH]`, on a
// Unix-domain socket: PATH, or without one $CODEX_HOME/app-server-control/app-server-control.sock (CODEX_HOME
// defaults to
// ~/.codex), made like the real daemon's a symlink to a socket in a private folder
// /tmp/fake-codex-daemon-XXXXXX (under $TMPDIR when set). The socket and the symlink are removed on SIGTERM
// and on an "exit" step; SIGKILL leaves them (a dangling symlink). The 101 reply carries
// x-codex-websocket-max-unfragmented-message-bytes like the real one's. Both modes speak the protocol as the
// real app-server does: text frames, no "jsonrpc" in anything it sends, thread/started carrying
// params.thread, turns, items and requests sent only to connections subscribed to the thread (the one driving
// it is built in, like a user's terminal; others subscribe with thread/resume, which fails with "no rollout
// found" until the thread's first turn), server request ids counted from 0, pending requests replayed after a
// resume, the first answer winning, and serverRequest/resolved to every subscriber. thread/loaded/list
// answers the non-ephemeral threads started so far (and not closed); thread/unsubscribe {threadId} answers
// {"status":"unsubscribed"} and the connection gets no more turn, item or request frames of that thread.
//
// What it does is read from a JSON file named by FAKE_CODEX_SCRIPT: {"options": {...}, "steps": [...]}.
// Options:
//   exitCode (int)               exit at once with this status
//   launcher (bool)              act like the npm launcher: run the server as a child in our process group
//   and
//                                wait for it (SIGTERM ends the launcher, not the server)
//   listenDelayMs (int)          listen only after this long
//   neverListen (bool)           never listen
//   rejectConnections (int)      close the first N WebSocket connections at once
//   initializeReplies ([text])   raw replies to the first initialize requests, in order; then the real reply
//   closeAfterInitialize (int)   close the first N connections that got the real reply right after it
//   garbageAfterInitialize (int) send text that is not JSON on the first N connections that got the real
//                                reply right after it (those after closeAfterInitialize's)
//   silentInitialize (bool)      never answer initialize
//   ignoreTermWhilePending (bool) ignore SIGTERM while a server request is waiting for an answer
// Steps run in order once the first connection is initialized; "wait..." steps hold the script until their
// condition holds:
//   {"do":"thread","id":T,"cwd":C,"ephemeral":false}  broadcast thread/started
//   {"do":"turn","thread":T}                          the thread gets a rollout; active; turn/started
//   {"do":"waitSubscribed","thread":T}                until another client has resumed T
//   {"do":"waitResume","thread":T,"count":N}          until N thread/resume requests for T came (answered)
//   {"do":"request","thread":T,"method":M,"params":{}} a server request with the next id
//   {"do":"waitResolved"}                             until no request is pending
//   {"do":"resolveElsewhere","request":N}             the built-in client answers request N
//   {"do":"completeTurn","thread":T}                  idle; turn/completed
//   {"do":"status","thread":T,"type":"idle"|"active"|"notLoaded","flags":[...]}  broadcast
//   thread/status/changed
//   {"do":"interrupt","thread":T}                     like Esc in the terminal: T's pending requests
//   resolved,
//                                                     idle, turn/completed with turn.status "interrupted"
//   {"do":"item","thread":T,"item":{...},"completed":false}  item/started (item/completed when true)
//   {"do":"closeThread","thread":T}                   broadcast status notLoaded and thread/closed
//   {"do":"waitUnsubscribed","thread":T}              until a client has unsubscribed T
//   {"do":"waitConnections","count":N}                until N connections are initialized at once
//   {"do":"send","frame":{...}} / {"do":"send","text":"..."}  to every initialized connection
//   {"do":"waitSignal"}                               until SIGUSR1 (one per waitSignal step)
//   {"do":"sleep","ms":N}   {"do":"closeConnections"}   {"do":"exit","code":N}
// Every event is appended to the file named by FAKE_CODEX_LOG as one JSON object per line with "t" (the
// CLOCK_MONOTONIC time in nanoseconds), "pid" and "ev" ("start", "launcher", "listening", "connect", "recv",
// "send", "binary", "resolved", "unsubscribed", "term", "exit").

#include "support/websocket_server_connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using json = nlohmann::json;
using quorrel::testing::WebSocketServerConnection;

namespace {

int g_logFd = -1;
volatile sig_atomic_t g_pendingCount = 0;
bool g_ignoreTermWhilePending = false;
int g_signalPipe[2] = {-1, -1};
// What the daemon mode made and removes when it ends (the symlink, the socket, its folder): fixed buffers,
// so that the SIGTERM handler can unlink them.
char g_cleanupLink[PATH_MAX] = {};
char g_cleanupSocket[PATH_MAX] = {};
char g_cleanupDir[PATH_MAX] = {};

void removeDaemonFiles() {
    if (g_cleanupLink[0])
        ::unlink(g_cleanupLink);
    if (g_cleanupSocket[0])
        ::unlink(g_cleanupSocket);
    if (g_cleanupDir[0])
        ::rmdir(g_cleanupDir);
}

qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void writeLog(json entry, qint64 t = 0) {
    if (g_logFd < 0)
        return;
    entry["t"] = t ? t : monotonicNs();
    entry["pid"] = int(getpid());
    const std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // One write per line on an O_APPEND descriptor: lines of the launcher and the server never interleave.
    [[maybe_unused]] const auto written = ::write(g_logFd, line.data(), line.size());
}

void onTerm(int) {
    if (g_ignoreTermWhilePending && g_pendingCount > 0) {
        static const char line[] = "{\"ev\":\"term\",\"ignored\":true}\n";
        [[maybe_unused]] const auto written = ::write(g_logFd, line, sizeof line - 1);
        return;
    }
    removeDaemonFiles();
    if (g_ignoreTermWhilePending)
        _exit(0);
    // Otherwise end as SIGTERM ends a process that does not handle it.
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
}

void onUser1(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

std::string text(const QString& value) {
    return value.toStdString();
}

// A text member inside nested objects, or `fallback` when any step is missing or of another kind.
std::string textAt(const json& value, std::initializer_list<const char*> path, std::string fallback = {}) {
    const json* node = &value;
    for (const char* key : path) {
        if (!node->is_object() || !node->contains(key))
            return fallback;
        node = &(*node)[key];
    }
    return node->is_string() ? node->get<std::string>() : fallback;
}

using Connection = WebSocketServerConnection*;

class FakeServer : public QObject {
public:
    // Listens on 127.0.0.1:`port`, or on the Unix-domain socket `socketPath` when it is not empty.
    FakeServer(json options, json steps, quint16 port, QString socketPath)
        : m_options(std::move(options)), m_steps(std::move(steps)), m_port(port),
          m_socketPath(std::move(socketPath)) {
        m_initializeReplies = m_options.value("initializeReplies", json::array());
        if (g_signalPipe[0] >= 0) {
            auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, [this] {
                char bytes[16];
                const auto count = ::read(g_signalPipe[0], bytes, sizeof bytes);
                if (count <= 0)
                    return;
                m_signals += int(count);
                writeLog({{"ev", "signal"}, {"count", m_signals}});
                run();
            });
        }
    }

    void listen() {
        if (!m_socketPath.isEmpty()) {
            auto* server = new QLocalServer(this);
            server->setSocketOptions(QLocalServer::UserAccessOption);
            if (!server->listen(m_socketPath)) {
                writeLog({{"ev", "listenFailed"}, {"error", text(server->errorString())}});
                std::exit(1);
            }
            writeLog({{"ev", "listening"}, {"socket", text(m_socketPath)}});
            connect(server, &QLocalServer::newConnection, this, [this, server] {
                while (QLocalSocket* socket = server->nextPendingConnection())
                    accept(socket);
            });
            return;
        }
        auto* server = new QTcpServer(this);
        if (!server->listen(QHostAddress::LocalHost, m_port)) {
            writeLog({{"ev", "listenFailed"}, {"error", text(server->errorString())}});
            std::exit(1); // like the real server with its port taken
        }
        writeLog({{"ev", "listening"}, {"port", m_port}});
        connect(server, &QTcpServer::newConnection, this, [this, server] {
            while (QTcpSocket* socket = server->nextPendingConnection())
                accept(socket);
        });
    }

private:
    struct Thread {
        std::string cwd;
        bool ephemeral = false;
        bool hasRollout = false;
        bool active = false; // a turn runs
        int turns = 0;
        bool started = false; // announced with thread/started
        bool closed = false;
        QSet<Connection> subscribers;
    };
    struct Pending {
        std::string thread;
        json frame;
    };

    void accept(QIODevice* device) {
        WebSocketServerConnection::Options options;
        options.extraHeaders = {"x-codex-websocket-max-unfragmented-message-bytes: 16777216"};
        const Connection socket = new WebSocketServerConnection(device, options, this);
        connect(socket, &WebSocketServerConnection::opened, this, [this, socket] {
            const int number = ++m_connections;
            m_numbers.insert(socket, number);
            writeLog({{"ev", "connect"}, {"conn", number}});
            if (number <= m_options.value("rejectConnections", 0))
                socket->drop();
        });
        connect(socket, &WebSocketServerConnection::textReceived, this,
                [this, socket](const QByteArray& message) { onText(socket, message, monotonicNs()); });
        connect(socket, &WebSocketServerConnection::binaryReceived, this,
                [socket, this](const QByteArray& bytes) {
                    // The real app-server drops binary frames without a word.
                    writeLog({{"ev", "binary"}, {"conn", m_numbers.value(socket)}, {"size", bytes.size()}});
                });
        connect(socket, &WebSocketServerConnection::disconnected, this, [this, socket] {
            if (m_numbers.contains(socket))
                writeLog({{"ev", "disconnect"}, {"conn", m_numbers.value(socket)}});
            m_initialized.remove(socket);
            m_initializedOrder.removeAll(socket);
            m_numbers.remove(socket);
            for (auto& [id, thread] : m_threads)
                thread.subscribers.remove(socket);
            socket->deleteLater();
        });
    }

    void sendTo(Connection socket, const json& frame) { sendText(socket, frame.dump()); }

    void sendText(Connection socket, const std::string& message) {
        writeLog({{"ev", "send"}, {"conn", m_numbers.value(socket)}, {"text", message}});
        socket->sendText(QByteArray::fromStdString(message));
    }

    json notification(const char* method, json params) {
        return {{"method", method}, {"params", std::move(params)}, {"emittedAtMs", monotonicNs() / 1000000}};
    }

    void broadcast(const json& frame) {
        for (Connection socket : std::as_const(m_initializedOrder))
            if (m_initialized.contains(socket))
                sendTo(socket, frame);
    }

    void toSubscribers(const std::string& threadID, const json& frame) {
        const auto it = m_threads.find(threadID);
        if (it == m_threads.end())
            return;
        for (Connection socket : std::as_const(m_initializedOrder))
            if (it->second.subscribers.contains(socket))
                sendTo(socket, frame);
    }

    // The thread's turn ends: idle to everyone, turn/completed with `status` to its subscribers.
    void endTurn(const std::string& id, const char* status) {
        m_threads[id].active = false;
        broadcast(notification("thread/status/changed", {{"threadId", id}, {"status", {{"type", "idle"}}}}));
        toSubscribers(
            id, notification("turn/completed", {{"threadId", id},
                                                {"turn",
                                                 {{"id", id + "-turn-" + std::to_string(m_threads[id].turns)},
                                                  {"status", status}}}}));
    }

    json threadObject(const std::string& id) {
        const Thread& thread = m_threads[id];
        return {{"id", id},
                {"environments", json::array({{{"environmentId", "local"},
                                               {"cwd", thread.cwd},
                                               {"runtimeWorkspaceRoots", json::array({thread.cwd})}}})},
                {"sessionId", id},
                {"preview", ""},
                {"ephemeral", thread.ephemeral},
                {"modelProvider", "mock"},
                {"cwd", thread.cwd},
                {"status", thread.active ? json{{"type", "active"}, {"activeFlags", json::array()}}
                                         : json{{"type", "idle"}}}};
    }

    void onText(Connection socket, const QByteArray& message, qint64 received) {
        const std::string raw = message.toStdString();
        writeLog({{"ev", "recv"}, {"conn", m_numbers.value(socket)}, {"text", raw}}, received);
        const json frame = json::parse(raw, nullptr, false);
        if (frame.is_discarded() || !frame.is_object())
            return; // the real server ignores text that is not JSON
        const bool hasID = frame.contains("id");
        const bool hasMethod = frame.contains("method") && frame["method"].is_string();
        if (hasID && hasMethod)
            onRequest(socket, frame);
        else if (hasID)
            onResponse(frame);
    }

    void onRequest(Connection socket, const json& frame) {
        const std::string method = frame["method"];
        const json& id = frame["id"];
        if (method == "initialize") {
            if (m_initialized.contains(socket)) {
                sendTo(socket,
                       {{"id", id}, {"error", {{"code", -32600}, {"message", "Already initialized"}}}});
                return;
            }
            const int index = m_initializeCount++;
            if (m_options.value("silentInitialize", false))
                return;
            if (index < int(m_initializeReplies.size())) {
                sendText(socket, m_initializeReplies[index].get<std::string>());
                return;
            }
            const std::string name = textAt(frame, {"params", "clientInfo", "name"}, "client");
            sendTo(socket, {{"id", id},
                            {"result",
                             {{"userAgent", name + "/0.177.3 (fake)"},
                              {"codexHome", "/home/ada/.codex"},
                              {"platformFamily", "unix"},
                              {"platformOs", "linux"}}}});
            const int replied = ++m_initializeReplied;
            const int closed = m_options.value("closeAfterInitialize", 0);
            if (replied <= closed) {
                socket->close(1000);
                return;
            }
            if (replied <= closed + m_options.value("garbageAfterInitialize", 0)) {
                sendText(socket, "this is not JSON");
                return;
            }
            m_initialized.insert(socket);
            m_initializedOrder.append(socket);
            sendTo(socket, notification("remoteControl/status/changed", {{"status", "disabled"}}));
            if (m_scriptStarted)
                run(); // a waitConnections step may be waiting for this one
            m_scriptStarted = true;
            QTimer::singleShot(0, this, [this] { run(); });
            return;
        }
        if (!m_initialized.contains(socket)) {
            sendTo(socket, {{"id", id}, {"error", {{"code", -32600}, {"message", "Not initialized"}}}});
            return;
        }
        if (method == "thread/resume") {
            const std::string threadID = textAt(frame, {"params", "threadId"});
            ++m_resumes[threadID];
            QTimer::singleShot(0, this, [this] { run(); }); // after the reply below has gone out
            const auto it = m_threads.find(threadID);
            if (it == m_threads.end() || !it->second.hasRollout) {
                sendTo(socket,
                       {{"id", id},
                        {"error",
                         {{"code", -32600}, {"message", "no rollout found for thread id " + threadID}}}});
                return;
            }
            it->second.subscribers.insert(socket);
            writeLog({{"ev", "subscribed"}, {"conn", m_numbers.value(socket)}, {"thread", threadID}});
            sendTo(socket, {{"id", id}, {"result", {{"thread", threadObject(threadID)}}}});
            for (const auto& [requestID, pending] : m_pending)
                if (pending.thread == threadID)
                    sendTo(socket, pending.frame);
            run();
            return;
        }
        if (method == "thread/loaded/list") {
            json ids = json::array();
            for (const auto& [threadID, thread] : m_threads)
                if (!thread.ephemeral && !thread.closed && thread.started)
                    ids.push_back(threadID);
            sendTo(socket, {{"id", id}, {"result", {{"data", ids}, {"nextCursor", nullptr}}}});
            return;
        }
        if (method == "thread/unsubscribe") {
            const std::string threadID = textAt(frame, {"params", "threadId"});
            if (const auto it = m_threads.find(threadID); it != m_threads.end())
                it->second.subscribers.remove(socket);
            m_unsubscribed.insert(threadID);
            writeLog({{"ev", "unsubscribed"}, {"conn", m_numbers.value(socket)}, {"thread", threadID}});
            sendTo(socket, {{"id", id}, {"result", {{"status", "unsubscribed"}}}});
            run();
            return;
        }
        sendTo(socket, {{"id", id}, {"error", {{"code", -32601}, {"message", "unknown method " + method}}}});
    }

    void onResponse(const json& frame) {
        if (!frame["id"].is_number_integer())
            return;
        resolve(frame["id"].get<qint64>(), "client");
    }

    // The first answer wins; later ones are ignored without a word, as the real server does.
    void resolve(qint64 requestID, const char* by) {
        const auto it = m_pending.find(requestID);
        if (it == m_pending.end())
            return;
        const std::string threadID = it->second.thread;
        m_pending.erase(it);
        g_pendingCount = sig_atomic_t(m_pending.size());
        writeLog({{"ev", "resolved"}, {"request", requestID}, {"by", by}});
        toSubscribers(threadID, notification("serverRequest/resolved",
                                             {{"threadId", threadID}, {"requestId", requestID}}));
        broadcast(notification(
            "thread/status/changed",
            {{"threadId", threadID}, {"status", {{"type", "active"}, {"activeFlags", json::array()}}}}));
        run();
    }

    bool subscribedByOthers(const std::string& threadID) {
        const auto it = m_threads.find(threadID);
        return it != m_threads.end() && !it->second.subscribers.isEmpty();
    }

    // Runs steps until one has to wait; called again whenever something it may wait for changes.
    void run() {
        // A sleep holds the script even when something it could wait for happens meanwhile.
        if (m_running || m_sleeping)
            return;
        m_running = true;
        while (m_next < m_steps.size()) {
            const json& step = m_steps[m_next];
            const std::string what = step.value("do", std::string());
            if (what == "waitSubscribed" && !subscribedByOthers(step.value("thread", std::string())))
                break;
            if (what == "waitResolved" && !m_pending.empty())
                break;
            if (what == "waitResume" &&
                m_resumes[step.value("thread", std::string())] < step.value("count", 1))
                break;
            if (what == "waitUnsubscribed" && !m_unsubscribed.count(step.value("thread", std::string())))
                break;
            if (what == "waitConnections" && m_initialized.size() < step.value("count", 1))
                break;
            if (what == "waitSignal") {
                if (m_signalsUsed >= m_signals)
                    break;
                ++m_signalsUsed;
            }
            ++m_next;
            if (what == "sleep") {
                m_sleeping = true;
                QTimer::singleShot(step.value("ms", 0), this, [this] {
                    m_sleeping = false;
                    run();
                });
                break;
            }
            perform(what, step);
        }
        m_running = false;
    }

    void perform(const std::string& what, const json& step) {
        if (what == "thread") {
            const std::string id = step.value("id", std::string("t1"));
            Thread& thread = m_threads[id];
            thread.cwd = step.value("cwd", std::string("/home/ada/proj"));
            thread.ephemeral = step.value("ephemeral", false);
            thread.started = true;
            thread.closed = false;
            broadcast(notification("thread/started", {{"thread", threadObject(id)}}));
        } else if (what == "turn") {
            const std::string id = step.value("thread", std::string("t1"));
            Thread& thread = m_threads[id];
            thread.hasRollout = true;
            thread.active = true;
            const std::string turn = id + "-turn-" + std::to_string(++thread.turns);
            broadcast(notification(
                "thread/status/changed",
                {{"threadId", id}, {"status", {{"type", "active"}, {"activeFlags", json::array()}}}}));
            toSubscribers(
                id, notification("turn/started",
                                 {{"threadId", id}, {"turn", {{"id", turn}, {"status", "inProgress"}}}}));
        } else if (what == "request") {
            const std::string id = step.value("thread", std::string("t1"));
            const std::string method = step.value("method", std::string());
            const qint64 requestID = m_nextRequestID++;
            json params = step.value("params", json::object());
            params["threadId"] = id;
            params["turnId"] = id + "-turn-" + std::to_string(m_threads[id].turns);
            json frame = {{"method", method}, {"id", requestID}, {"params", params}};
            m_pending[requestID] = Pending{id, frame};
            g_pendingCount = sig_atomic_t(m_pending.size());
            const char* flag =
                method == "item/tool/requestUserInput" ? "waitingOnUserInput" : "waitingOnApproval";
            broadcast(notification(
                "thread/status/changed",
                {{"threadId", id}, {"status", {{"type", "active"}, {"activeFlags", json::array({flag})}}}}));
            toSubscribers(id, frame);
        } else if (what == "waitSignal" || what == "waitResume" || what == "waitUnsubscribed" ||
                   what == "waitConnections" || what == "waitSubscribed" || what == "waitResolved") {
            // conditions, checked in run()
        } else if (what == "resolveElsewhere") {
            resolve(step.value("request", qint64(0)), "elsewhere");
        } else if (what == "completeTurn") {
            const std::string id = step.value("thread", std::string("t1"));
            endTurn(id, "completed");
        } else if (what == "status") {
            const std::string id = step.value("thread", std::string("t1"));
            const std::string type = step.value("type", std::string("idle"));
            json status = {{"type", type}};
            m_threads[id].active = type == "active";
            if (type == "active")
                status["activeFlags"] = step.value("flags", json::array());
            broadcast(notification("thread/status/changed", {{"threadId", id}, {"status", status}}));
        } else if (what == "interrupt") {
            const std::string id = step.value("thread", std::string("t1"));
            for (auto it = m_pending.begin(); it != m_pending.end();) {
                if (it->second.thread != id) {
                    ++it;
                    continue;
                }
                const qint64 requestID = it->first;
                it = m_pending.erase(it);
                writeLog({{"ev", "resolved"}, {"request", requestID}, {"by", "interrupt"}});
                toSubscribers(
                    id, notification("serverRequest/resolved", {{"threadId", id}, {"requestId", requestID}}));
            }
            g_pendingCount = sig_atomic_t(m_pending.size());
            endTurn(id, "interrupted");
        } else if (what == "item") {
            const std::string id = step.value("thread", std::string("t1"));
            const char* method = step.value("completed", false) ? "item/completed" : "item/started";
            toSubscribers(
                id, notification(method, {{"threadId", id},
                                          {"turnId", id + "-turn-" + std::to_string(m_threads[id].turns)},
                                          {"item", step.value("item", json::object())}}));
        } else if (what == "closeThread") {
            const std::string id = step.value("thread", std::string("t1"));
            m_threads[id].closed = true;
            broadcast(notification("thread/status/changed",
                                   {{"threadId", id}, {"status", {{"type", "notLoaded"}}}}));
            broadcast(notification("thread/closed", {{"threadId", id}}));
        } else if (what == "send") {
            const std::string message =
                step.contains("text") ? step["text"].get<std::string>() : step["frame"].dump();
            for (Connection socket : std::as_const(m_initializedOrder))
                if (m_initialized.contains(socket))
                    sendText(socket, message);
        } else if (what == "closeConnections") {
            for (Connection socket : std::as_const(m_initializedOrder))
                if (m_initialized.contains(socket))
                    socket->close(1000);
        } else if (what == "exit") {
            writeLog({{"ev", "exit"}, {"code", step.value("code", 0)}});
            removeDaemonFiles();
            std::exit(step.value("code", 0));
        } else {
            writeLog({{"ev", "badStep"}, {"step", step}});
        }
    }

    json m_options;
    json m_steps;
    json m_initializeReplies;
    quint16 m_port;
    QString m_socketPath;
    int m_connections = 0;
    int m_initializeCount = 0;
    int m_initializeReplied = 0; // real initialize replies sent
    QHash<Connection, int> m_numbers;
    QSet<Connection> m_initialized;
    QList<Connection> m_initializedOrder;
    std::set<std::string> m_unsubscribed; // threads some client has unsubscribed from
    std::map<std::string, Thread> m_threads;
    std::map<qint64, Pending> m_pending;
    std::map<std::string, int> m_resumes; // thread/resume requests received per thread
    qint64 m_nextRequestID = 0;
    size_t m_next = 0;
    int m_signals = 0;
    int m_signalsUsed = 0;
    bool m_scriptStarted = false;
    bool m_running = false;
    bool m_sleeping = false;
};

// Copies `path` into one of the fixed buffers the SIGTERM handler reads.
void remember(char (&buffer)[PATH_MAX], const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.size() < PATH_MAX)
        std::memcpy(buffer, bytes.constData(), size_t(bytes.size()) + 1);
}

// The socket the daemon mode listens on. With an explicit path, that path. Without one, like the real daemon:
// $CODEX_HOME/app-server-control/app-server-control.sock, a symlink to a socket in a private folder. A socket
// or dangling symlink a killed server left behind is replaced.
QString daemonSocket(const QString& explicitPath) {
    if (!explicitPath.isEmpty()) {
        QLocalServer::removeServer(explicitPath);
        remember(g_cleanupSocket, explicitPath);
        return explicitPath;
    }
    QString codexHome = qEnvironmentVariable("CODEX_HOME");
    if (codexHome.isEmpty())
        codexHome = QDir::homePath() + QStringLiteral("/.codex");
    const QString control = codexHome + QStringLiteral("/app-server-control");
    QDir().mkpath(control);
    ::chmod(QFile::encodeName(control).constData(), 0700);
    const QString link = control + QStringLiteral("/app-server-control.sock");
    QFile::remove(link);

    const QString tmp =
        qEnvironmentVariableIsEmpty("TMPDIR") ? QStringLiteral("/tmp") : qEnvironmentVariable("TMPDIR");
    QByteArray pattern = QFile::encodeName(tmp + QStringLiteral("/fake-codex-daemon-XXXXXX"));
    if (!::mkdtemp(pattern.data())) // mode 0700
        return {};
    const QString dir = QFile::decodeName(pattern);
    const QString socket = dir + QStringLiteral("/daemon.sock");
    if (!QFile::link(socket, link))
        return {};
    remember(g_cleanupLink, link);
    remember(g_cleanupSocket, socket);
    remember(g_cleanupDir, dir);
    return socket;
}

json readScript() {
    const QByteArray path = qgetenv("FAKE_CODEX_SCRIPT");
    if (path.isEmpty())
        return json::object();
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return json::object();
    const json script = json::parse(file.readAll().toStdString(), nullptr, false);
    return script.is_object() ? script : json::object();
}

// Like the npm launcher: the real server runs as our child in our process group, and we end with it. SIGTERM
// keeps its default action here, so a launcher terminated alone leaves the server behind.
int runLauncher(char** argv) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("FAKE_CODEX_ROLE", "server", 1);
        execv("/proc/self/exe", argv);
        _exit(126);
    }
    writeLog({{"ev", "launcher"}, {"child", int(child)}, {"pgid", int(getpgrp())}});
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char** argv) {
    if (const QByteArray log = qgetenv("FAKE_CODEX_LOG"); !log.isEmpty())
        g_logFd = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    const json script = readScript();
    const json options = script.value("options", json::object());
    const json steps = script.value("steps", json::array());
    const bool isServer = qgetenv("FAKE_CODEX_ROLE") == "server";

    json arguments = json::array();
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    writeLog({{"ev", "start"}, {"pgid", int(getpgrp())}, {"argv", arguments}, {"server", isServer}});

    if (options.contains("exitCode"))
        return options["exitCode"].get<int>();
    if (options.value("launcher", false) && !isServer)
        return runLauncher(argv);

    // codex app-server --listen ws://127.0.0.1:PORT | unix://[PATH]
    if (argc != 4 || std::string(argv[1]) != "app-server" || std::string(argv[2]) != "--listen")
        return 2;
    const std::string listen = argv[3];
    const bool daemon = listen.starts_with("unix://");
    const QUrl url(QString::fromLocal8Bit(argv[3]));
    if (!daemon && (url.scheme() != QStringLiteral("ws") || url.host() != QStringLiteral("127.0.0.1") ||
                    url.port() <= 0))
        return 2;
    QString socketPath;
    if (daemon) {
        socketPath = daemonSocket(QFile::decodeName(QByteArray::fromStdString(listen.substr(7))));
        if (socketPath.isEmpty()) {
            writeLog(
                {{"ev", "listenFailed"}, {"error", "cannot make the daemon socket's folder or symlink"}});
            return 1;
        }
    }

    g_ignoreTermWhilePending = options.value("ignoreTermWhilePending", false);
    if (g_ignoreTermWhilePending || daemon) {
        struct sigaction action {};
        action.sa_handler = onTerm;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
    }

    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = onUser1;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &action, nullptr);
    }

    QCoreApplication app(argc, argv);
    FakeServer server(options, steps, daemon ? 0 : quint16(url.port()), socketPath);
    if (!options.value("neverListen", false))
        QTimer::singleShot(options.value("listenDelayMs", 0), &server, [&server] { server.listen(); });
    return app.exec();
}
