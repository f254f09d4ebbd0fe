// SPDX-License-Identifier: MIT
// The end-to-end check against the real Codex CLI, run by `scripts/e2e codex` (never by CTest). Quorrel's
// core (store, registry, controller) starts the real app-server as `codex` from PATH; a second client,
// standing in for a user's terminal attached with the remote command, starts a thread and a turn whose model
// (a mock the script runs) asks to run a command. Quorrel must follow that thread, show the command approval
// as a pending request, and its answer must reach Codex: the command runs and the turn completes. After
// stop() no process of the app-server may be left.
//
//   e2e_codex_driver --project DIR --command-output FILE [--timeout SECONDS]

#include "codex/codex_app_server_controller.h"
#include "codex/codex_pending_request_registry.h"
#include "model/agent_session_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <unistd.h>

using namespace quorrel;
using json = nlohmann::json;

namespace {

int g_failures = 0;
int g_timeoutMs = 90000;

void report(bool ok, const QString& what, const QString& detail = {}) {
    std::printf("%s: %s%s\n", ok ? "PASS" : "FAIL", qPrintable(what),
                detail.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + detail + QLatin1Char(')')));
    std::fflush(stdout);
    if (!ok)
        ++g_failures;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs = g_timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A text member inside nested objects, or an empty text when any step is missing or of another kind.
std::string textAt(const json& value, std::initializer_list<const char*> path) {
    const json* node = &value;
    for (const char* key : path) {
        if (!node->is_object() || !node->contains(key))
            return {};
        node = &(*node)[key];
    }
    return node->is_string() ? node->get<std::string>() : std::string();
}

struct ProcStat {
    qint64 pid = 0;
    char state = '?';
    qint64 ppid = 0;
    qint64 pgrp = 0;
};

QList<ProcStat> processes() {
    QList<ProcStat> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile file(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = file.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 3 || fields[0].isEmpty())
            continue;
        found.append(ProcStat{pid, fields[0][0], fields[1].toLongLong(), fields[2].toLongLong()});
    }
    return found;
}

QStringList liveMembers(qint64 group) {
    QStringList members;
    for (const ProcStat& process : processes()) {
        if (process.pgrp != group || process.state == 'Z' || process.state == 'X')
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(process.pid));
        const QByteArray text =
            cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll().replace('\0', ' ') : QByteArray();
        members.append(QStringLiteral("%1 %2").arg(process.pid).arg(QString::fromLocal8Bit(text).trimmed()));
    }
    return members;
}

// The terminal-like second client: a plain JSON-RPC client on its own WebSocket that never answers requests.
class Terminal {
public:
    explicit Terminal(quint16 port) {
        m_socket.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const json frame = json::parse(text.toStdString(), nullptr, false);
            if (frame.is_object())
                m_frames.append(frame);
        });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }

    bool connected() {
        return waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 10000);
    }

    std::optional<json> call(const std::string& method, const json& params) {
        const int id = ++m_nextID;
        m_socket.sendTextMessage(
            QString::fromStdString(json{{"id", id}, {"method", method}, {"params", params}}.dump()));
        std::optional<json> reply;
        waitUntil([&] {
            for (const json& frame : std::as_const(m_frames))
                if (!frame.contains("method") && frame.value("id", json()) == json(id)) {
                    reply = frame;
                    return true;
                }
            return false;
        });
        return reply;
    }

    const QList<json>& frames() const { return m_frames; }

    std::optional<json> find(const std::function<bool(const json&)>& match) const {
        for (const json& frame : m_frames)
            if (match(frame))
                return frame;
        return std::nullopt;
    }

    void close() { m_socket.close(); }

private:
    QWebSocket m_socket;
    QList<json> m_frames;
    int m_nextID = 0;
};

QString argument(const QStringList& arguments, const QString& name) {
    const int index = arguments.indexOf(name);
    return index >= 0 && index + 1 < arguments.size() ? arguments[index + 1] : QString();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString project = argument(arguments, QStringLiteral("--project"));
    const QString commandOutput = argument(arguments, QStringLiteral("--command-output"));
    if (const QString timeout = argument(arguments, QStringLiteral("--timeout")); !timeout.isEmpty())
        g_timeoutMs = timeout.toInt() * 1000;
    if (project.isEmpty() || commandOutput.isEmpty()) {
        std::fprintf(stderr,
                     "usage: e2e_codex_driver --project DIR --command-output FILE [--timeout SECONDS]\n");
        return 2;
    }

    AgentSessionStore store;
    CodexPendingRequestRegistry registry{CodexPendingRequestRegistry::defaultTimeout, &store};
    CodexAppServerController controller(&store, &registry);

    std::optional<Result<void>> started;
    controller.start([&](const Result<void>& outcome) { started = outcome; });
    if (!waitUntil([&] { return started.has_value(); }) || !started->ok()) {
        report(false, QStringLiteral("the app-server starts and the handshake succeeds"),
               started ? started->error().description : QStringLiteral("timed out"));
        return 1;
    }
    report(true, QStringLiteral("the app-server starts and the handshake succeeds"),
           controller.remoteCommand());

    qint64 group = 0;
    for (const ProcStat& process : processes())
        if (process.ppid == qint64(getpid()))
            group = process.pgrp;
    report(group > 1 && group != qint64(getpgrp()),
           QStringLiteral("the app-server runs in a process group of its own"),
           liveMembers(group).join(QStringLiteral("; ")));

    Terminal terminal(controller.port());
    if (!terminal.connected()) {
        report(false, QStringLiteral("a second client connects"));
        return 1;
    }
    const auto initialized = terminal.call(
        "initialize",
        {{"clientInfo", {{"name", "e2e-terminal"}, {"title", "Terminal"}, {"version", "0.1.0"}}}});
    const auto started_thread = terminal.call(
        "thread/start",
        {{"cwd", project.toStdString()}, {"approvalPolicy", "untrusted"}, {"sandbox", "danger-full-access"}});
    const std::string threadID =
        started_thread ? textAt(*started_thread, {"result", "thread", "id"}) : std::string();
    if (!initialized || threadID.empty()) {
        report(false, QStringLiteral("the second client starts a thread"),
               QString::fromStdString(started_thread ? started_thread->dump() : std::string("no reply")));
        return 1;
    }
    const QString thread = QString::fromStdString(threadID);
    terminal.call("turn/start", {{"threadId", threadID},
                                 {"input",
                                  {{{"type", "text"},
                                    {"text", "Quorrel e2e: please run the test command"},
                                    {"text_elements", json::array()}}}}});

    // Quorrel follows the thread and sees the approval the model's command needs.
    const auto pendingFor = [&]() -> std::optional<CodexPendingRequest> {
        for (const CodexPendingRequest& request : registry.pendingRequests())
            if (request.threadID == thread)
                return request;
        return std::nullopt;
    };
    waitUntil([&] { return pendingFor().has_value(); });
    const std::optional<CodexPendingRequest> request = pendingFor();
    report(request.has_value() && request->method == CodexPendingRequest::commandApprovalMethod &&
               request->questions.size() == 1,
           QStringLiteral("the command approval shows up as a pending request in Quorrel"),
           request ? request->requestID() + QStringLiteral(" ") + request->questions.value(0).prompt
                   : QString());
    if (!request)
        return 1;

    std::optional<AgentSession> session;
    for (const AgentSession& candidate : store.snapshot())
        if (candidate.id == sessionKey(AgentKind::codex, thread))
            session = candidate;
    report(
        session && session->state == AgentSessionState::needsInput &&
            session->cwd == QDir(project).canonicalPath() && session->questions.size() == 1,
        QStringLiteral("Quorrel follows the terminal's thread: the session needs input, cwd from the thread"),
        session ? QStringLiteral("%1, cwd %2").arg(toText(session->state), session->cwd)
                : QStringLiteral("no session"));

    const QStringList offered = [&] {
        QStringList values;
        for (const AgentChoice& choice : request->questions[0].choices)
            values.append(choice.value);
        return values;
    }();
    const bool resolved =
        registry.resolve(request->requestID(), {{request->questions[0].id, {QStringLiteral("accept")}}});
    report(resolved, QStringLiteral("the answer is submitted on Quorrel's side"),
           QStringLiteral("offered: ") + offered.join(QStringLiteral(", ")));

    const auto turnCompleted = [&](const json& frame) {
        return frame.value("method", std::string()) == "turn/completed" &&
               textAt(frame, {"params", "threadId"}) == threadID;
    };
    waitUntil([&] { return terminal.find(turnCompleted).has_value(); });
    const auto completed = terminal.find(turnCompleted);
    const std::string status = completed ? textAt(*completed, {"params", "turn", "status"}) : std::string();
    report(QFileInfo::exists(commandOutput), QStringLiteral("the answer reached Codex: the command ran"),
           commandOutput);
    report(status == "completed", QStringLiteral("the turn completed"), QString::fromStdString(status));
    const auto resolvedFrame = terminal.find(
        [&](const json& frame) { return frame.value("method", std::string()) == "serverRequest/resolved"; });
    report(resolvedFrame.has_value(), QStringLiteral("the terminal learned that the request was answered"));
    waitUntil(
        [&] {
            for (const AgentSession& candidate : store.snapshot())
                if (candidate.id == sessionKey(AgentKind::codex, thread))
                    return candidate.state == AgentSessionState::idle && candidate.questions.isEmpty();
            return false;
        },
        10000);
    for (const AgentSession& candidate : store.snapshot())
        if (candidate.id == sessionKey(AgentKind::codex, thread))
            report(candidate.state == AgentSessionState::idle, QStringLiteral("Quorrel saw the turn end"),
                   toText(candidate.state));

    // A second turn whose approval is left waiting: the app-server then ignores a first SIGTERM, and stop()
    // must still leave nothing behind.
    terminal.call("turn/start", {{"threadId", threadID},
                                 {"input",
                                  {{{"type", "text"},
                                    {"text", "Quorrel e2e: please run the test command again"},
                                    {"text_elements", json::array()}}}}});
    waitUntil([&] {
        const auto waiting = pendingFor();
        return waiting && waiting->requestID() != request->requestID();
    });
    const auto second = pendingFor();
    report(second.has_value(), QStringLiteral("a second approval is waiting when Quorrel stops"),
           second ? second->requestID() : QString());

    terminal.close();
    const QStringList running = liveMembers(group);
    bool stopped = false;
    QStringList leftAtReply;
    QElapsedTimer stopping;
    stopping.start();
    controller.stop([&] {
        stopped = true;
        leftAtReply = liveMembers(group);
    });
    const bool stopCompleted = waitUntil([&] { return stopped; }, 30000);
    report(stopCompleted, QStringLiteral("stop() completes"),
           QStringLiteral("%1 ms; %2 process(es) before, %3 when it replied")
               .arg(stopping.elapsed())
               .arg(running.size())
               .arg(leftAtReply.size()));
    report(registry.pendingRequests().isEmpty(), QStringLiteral("no request is left waiting after stop"));
    waitUntil([&] { return liveMembers(group).isEmpty(); }, 5000);
    const QStringList left = liveMembers(group);
    report(left.isEmpty(), QStringLiteral("no Codex process is left after stop"),
           left.join(QStringLiteral("; ")));
    QTcpSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    probe.connectToHost(QStringLiteral("127.0.0.1"), controller.port());
    const bool portOpen = probe.waitForConnected(2000);
    report(!portOpen, QStringLiteral("the app-server's port is closed"));

    std::printf("%s: %d check(s) failed\n", g_failures ? "FAILED" : "OK", g_failures);
    return g_failures ? 1 : 0;
}
