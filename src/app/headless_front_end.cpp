// SPDX-License-Identifier: MIT
#include "app/headless_front_end.h"

#include "app/app_coordinator.h"
#include "app/app_model.h"
#include "app/bridge_health_probe.h"
#include "app/demo_state.h"
#include "app/headless_output.h"
#include "app/termination_signals.h"
#include "base/bridge_port.h"
#include "base/visible_text.h"
#include "model/agent_event.h"
#include "model/asker_name.h"
#include "model/rfc3339.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <utility>

namespace quorrel {

namespace {

QString dump(const nlohmann::json& value) {
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// {"type":<type>,"id":<id>,<type>:<value>}: the type first, so that a person reading the stream sees it
// first.
QString jsonLine(const char* type, const QString& id, const nlohmann::json& value) {
    return QStringLiteral("{\"type\":%1,\"id\":%2,\"%3\":%4}")
        .arg(dump(type), dump(id.toStdString()), QString::fromLatin1(type), dump(value));
}

QString sessionKeyOf(const QString& id) {
    return QStringLiteral("session ") + id;
}

QString hostKeyOf(const QString& name) {
    return QStringLiteral("host ") + name;
}

// Each agent numbers its own requests, on each host.
QString requestKeyOf(const PendingAgentRequest& request) {
    QString key = QStringLiteral("request ") + toText(request.agent) + QLatin1Char(' ') + request.id;
    if (!request.origin.isThisMachine())
        key += QStringLiteral(" on ") + request.origin.host;
    return key;
}

// "(Bash: git push)", with the approval's warnings inside: they belong to what it shows.
QString approvalPart(const ApprovalDetail& approval) {
    QStringList parts{approval.tool + QStringLiteral(": ") + approval.subject};
    parts += approval.warnings();
    return QStringLiteral(" (") + parts.join(QStringLiteral("; ")) + QLatin1Char(')');
}

// "1 question", "2 questions".
QString questionCount(qsizetype count) {
    return count == 1 ? QStringLiteral("1 question") : QStringLiteral("%1 questions").arg(count);
}

// "answered on the card: Allow", "answered in the terminal", "withdrawn", "timed out".
QString endingText(const EndedPrompt& prompt) {
    QString text;
    switch (prompt.place) {
    case AnswerPlace::card:
    case AnswerPlace::notification:
    case AnswerPlace::terminal:
        text = QStringLiteral("answered ") + describe(prompt.place);
        break;
    case AnswerPlace::withdrawn:
    case AnswerPlace::timedOut:
        text = describe(prompt.place);
        break;
    }
    if (!prompt.choice.isEmpty())
        text += QStringLiteral(": ") + prompt.choice;
    return text;
}

QString readable(const EndedPrompt& prompt) {
    const AskerName asker{prompt.agent, prompt.project, prompt.origin, prompt.title};
    return QStringLiteral("request %1 from %2: %3 \u2014 %4")
        .arg(prompt.requestID, asker.line(), prompt.asked, endingText(prompt));
}

nlohmann::json toJson(const EndedPrompt& prompt) {
    return {{"agent", toText(prompt.agent).toStdString()},
            {"host", prompt.origin.isThisMachine() ? nlohmann::json()
                                                   : nlohmann::json(prompt.origin.host.toStdString())},
            {"project", prompt.project.toStdString()},
            {"title", prompt.title.toStdString()},
            {"asked", prompt.asked.toStdString()},
            {"choice", prompt.choice.toStdString()},
            {"place", toText(prompt.place).toStdString()},
            {"endedAt", formatRfc3339(prompt.endedAt).toStdString()}};
}

QString readable(const AgentSession& session) {
    QString line =
        QStringLiteral("session %1 %2").arg(session.id, stateText(session, QDateTime::currentDateTimeUtc()));
    if (!session.title.isEmpty())
        line += QStringLiteral(" \"%1\"").arg(session.title);
    if (!session.cwd.isEmpty())
        line += QStringLiteral(" in %1").arg(session.cwd);
    if (session.pid)
        line += QStringLiteral(" pid %1").arg(*session.pid);
    if (!session.questions.isEmpty()) {
        const AgentQuestion& first = session.questions.first();
        line += QStringLiteral(", %1: %2").arg(questionCount(session.questions.size()), first.prompt);
        if (first.approval)
            line += approvalPart(*first.approval);
    }
    return line;
}

// Named after its session when that is known.
QString readable(const PendingAgentRequest& request, const AgentSession* session) {
    QString line =
        QStringLiteral("request %1 from %2").arg(request.id, AskerName::of(request, session).line());
    for (const AgentQuestion& question : request.questions) {
        line += QStringLiteral(": ") + question.prompt;
        if (question.approval)
            line += approvalPart(*question.approval);
        QStringList labels;
        for (const AgentChoice& choice : question.choices)
            labels.append(choice.label);
        if (!labels.isEmpty())
            line += QStringLiteral(" [") + labels.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    return line;
}

nlohmann::json toJson(const PendingAgentRequest& request) {
    nlohmann::json questions = nlohmann::json::array();
    for (const AgentQuestion& question : request.questions)
        questions.push_back(quorrel::toJson(question));
    return {{"id", request.id.toStdString()},
            {"agent", toText(request.agent).toStdString()},
            {"host", request.origin.isThisMachine() ? nlohmann::json()
                                                    : nlohmann::json(request.origin.host.toStdString())},
            {"title", request.title.toStdString()},
            {"questions", std::move(questions)}};
}

// Qt's glib-based event loop wakes a thread with one eventfd write for every event posted to it; Qt's own
// Unix loop coalesces wake-ups. Every hook event posts at least once (its change to the notification
// coordinator), so under a burst the glib loop costs the bridge a tenth of its rate or more. Without a
// display nothing needs glib, so both loops (the main thread's and the services thread's) are created while
// QT_NO_GLIB is set, and the variable is removed as soon as they exist: child processes (the Codex app-server
// and whatever it runs) must not inherit it.
class UnixEventLoops {
public:
    UnixEventLoops() : m_setHere(qEnvironmentVariableIsEmpty("QT_NO_GLIB")) {
        if (m_setHere)
            qputenv("QT_NO_GLIB", "1");
    }
    ~UnixEventLoops() { release(); }
    UnixEventLoops(const UnixEventLoops&) = delete;
    UnixEventLoops& operator=(const UnixEventLoops&) = delete;

    // Once `thread` has created its loop, which it does first thing after starting.
    void releaseAfterStart(const QThread* thread) {
        while (m_setHere && thread->isRunning() && !thread->eventDispatcher())
            QThread::yieldCurrentThread();
        release();
    }

private:
    void release() {
        if (std::exchange(m_setHere, false))
            qunsetenv("QT_NO_GLIB");
    }
    bool m_setHere;
};

} // namespace

HeadlessFrontEnd::HeadlessFrontEnd(AppModel* model, LineSink sink, bool json, QObject* parent)
    : QObject(parent), m_model(model), m_sink(std::move(sink)), m_json(json),
      m_bridgeStatus(model->bridgeStatus()), m_codexStatus(model->codexStatus()) {
    connect(model, &AppModel::sessionsChanged, this, &HeadlessFrontEnd::sessionsChanged);
    connect(model, &AppModel::pendingRequestsChanged, this, &HeadlessFrontEnd::requestsChanged);
    connect(model, &AppModel::bridgeStatusChanged, this, &HeadlessFrontEnd::statusChanged);
    connect(model, &AppModel::codexStatusChanged, this, &HeadlessFrontEnd::statusChanged);
    connect(model, &AppModel::promptEnded, this, &HeadlessFrontEnd::promptEnded);
    connect(model, &AppModel::remoteHostsChanged, this, &HeadlessFrontEnd::remoteHostsChanged);
}

void HeadlessFrontEnd::write(const QString& key, const QString& line) {
    if (m_json) { // JSON text escapes every control character itself
        m_sink(key, line);
        return;
    }
    // Titles, folders and questions come from agents and their users: a control character in them must not
    // reach the terminal, where an escape sequence could rewrite the screen or a line break forge a line, and
    // a hidden or reordering one must not make the line read otherwise than it is.
    VisibleText visible;
    QString shown = visible(line, VisibleText::Lines::escape);
    if (visible.anyEscaped())
        shown += QStringLiteral(" [") + visible.warning() + QLatin1Char(']');
    m_sink(key, shown);
}

// The model may have skipped states in between (it shows the newest); what differs from the last lines
// written is what is printed.
void HeadlessFrontEnd::sessionsChanged() {
    const QList<AgentSession> sessions = m_model->sessions();
    QHash<QString, AgentSession> next;
    next.reserve(sessions.size());
    for (const AgentSession& session : sessions) {
        next.insert(session.id, session);
        const auto old = m_sessions.constFind(session.id);
        if (old != m_sessions.cend() && *old == session)
            continue;
        write(sessionKeyOf(session.id),
              m_json ? jsonLine("session", session.id, session.toJson()) : readable(session));
    }
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (!next.contains(it.key()))
            write(sessionKeyOf(it.key()), m_json ? jsonLine("session", it.key(), nullptr)
                                                 : QStringLiteral("session %1 gone").arg(it.key()));
    }
    m_sessions = std::move(next);
}

void HeadlessFrontEnd::requestsChanged() {
    const QList<PendingAgentRequest> requests = m_model->pendingRequests();
    QHash<QString, PendingAgentRequest> next;
    next.reserve(requests.size());
    for (const PendingAgentRequest& request : requests) {
        const QString key = requestKeyOf(request);
        next.insert(key, request);
        const auto old = m_requests.constFind(key);
        if (old != m_requests.cend() && *old == request)
            continue;
        if (m_json) {
            write(key, jsonLine("request", request.id, toJson(request)));
            continue;
        }
        const auto session =
            m_sessions.constFind(sessionKey(request.agent, request.sessionID, request.origin));
        write(key, readable(request, session == m_sessions.cend() ? nullptr : &*session));
    }
    for (auto it = m_requests.cbegin(); it != m_requests.cend(); ++it) {
        if (!next.contains(it.key()))
            write(it.key(), m_json ? jsonLine("request", it->id, nullptr)
                                   : QStringLiteral("request %1 closed").arg(it->id));
    }
    m_requests = std::move(next);
}

// Each ending is a line of its own, after the request's last line; only a later ending of the same request
// (the same id registered again) takes its place while it waits to be written.
void HeadlessFrontEnd::promptEnded(const EndedPrompt& prompt) {
    PendingAgentRequest request;
    request.id = prompt.requestID;
    request.agent = prompt.agent;
    request.origin = prompt.origin;
    write(requestKeyOf(request) + QStringLiteral(" ended"),
          m_json ? jsonLine("ended", prompt.requestID, toJson(prompt)) : readable(prompt));
}

void HeadlessFrontEnd::statusChanged() {
    const QString bridge = m_model->bridgeStatus();
    const QString codex = m_model->codexStatus();
    if (m_json) {
        if (bridge != m_bridgeStatus || codex != m_codexStatus)
            write(QStringLiteral("status"), QStringLiteral("{\"type\":\"status\",\"bridge\":%1,\"codex\":%2}")
                                                .arg(dump(bridge.toStdString()), dump(codex.toStdString())));
    } else {
        // A bridge that cannot start is reported once, on standard error, where runHeadless puts it.
        if (bridge != m_bridgeStatus && !bridge.startsWith(QStringLiteral("Bridge error: ")))
            write(QStringLiteral("bridge"), bridge);
        if (codex != m_codexStatus)
            write(QStringLiteral("codex"), codex);
    }
    m_bridgeStatus = bridge;
    m_codexStatus = codex;
}

void HeadlessFrontEnd::remoteHostsChanged() {
    const QList<RemoteHostStatus> hosts = m_model->remoteHosts();
    QHash<QString, RemoteHostStatus> next;
    for (const RemoteHostStatus& host : hosts) {
        next.insert(host.name, host);
        const auto old = m_remoteHosts.constFind(host.name);
        if (old != m_remoteHosts.cend() && *old == host)
            continue;
        const nlohmann::json value{{"name", host.name.toStdString()},
                                   {"state", toText(host.state).toStdString()},
                                   {"line", host.line.toStdString()}};
        // The line names the host.
        write(hostKeyOf(host.name),
              m_json ? jsonLine("host", host.name, value) : QStringLiteral("host ") + host.line);
    }
    for (auto it = m_remoteHosts.cbegin(); it != m_remoteHosts.cend(); ++it) {
        if (!next.contains(it.key()))
            write(hostKeyOf(it.key()), m_json ? jsonLine("host", it.key(), nullptr)
                                              : QStringLiteral("host %1: removed").arg(it.key()));
    }
    m_remoteHosts = std::move(next);
}

int runHeadless(int& argc, char** argv, const QStringList& arguments) {
    UnixEventLoops unixEventLoops;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORREL_VERSION));
    // Without a display Quorrel needs no Qt plugin: its only connections are plain HTTP and ws:// on
    // loopback. Qt's TLS plugin, which the WebSocket client would otherwise load, brings OpenSSL along and
    // with it about 6 MB of resident memory. Qt notes once per socket that it found no TLS backend; nothing
    // here uses one.
    QCoreApplication::setLibraryPaths({});
    QLoggingCategory::setFilterRules(QStringLiteral("qt.network.ssl.warning=false"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    const bool json = arguments.contains(QStringLiteral("--json"));
    const DemoState demo = demoStateFromArguments(arguments);

    AppCoordinatorOptions options;
    // Prompts are held like the desktop app holds them, though nobody answers here: Claude Code shows its own
    // dialog beside the hook, so holding costs the user nothing, and the session shows as needing input until
    // the prompt is answered in the terminal (or the hook goes away). Runs nobody attends never post one.
    const Result<quint16> port = bridgePortFromEnvironment();
    if (!port) {
        err << port.error().description << Qt::endl;
        return 2;
    }
    options.port = port.value();

    if (demo == DemoState::off && BridgeHealthProbe::answers(options.port)) {
        out << "Quorrel is already running" << Qt::endl;
        return 0;
    }

    // Installed before anything starts, so that a signal arriving during start-up still means an orderly
    // stop.
    TerminationSignals stopSignals({SIGINT, SIGTERM, SIGHUP});

    // Standard output is written by a thread of its own: a reader that stops reading blocks only that
    // thread, and while it does each subject keeps only its newest line.
    out.flush();
    HeadlessOutput output(STDOUT_FILENO);
    AppModel model;
    HeadlessFrontEnd frontEnd(
        &model, [&output](const QString& key, const QString& line) { output.put(key, line); }, json);
    AppCoordinator coordinator(&model, options);
    unixEventLoops.releaseAfterStart(coordinator.servicesThread());

    bool stopping = false;
    auto stopAndExit = [&](int status) {
        if (stopping)
            return;
        stopping = true;
        coordinator.stop([status] { QCoreApplication::exit(status); });
    };
    QObject::connect(&stopSignals, &TerminationSignals::received, &app, [&](int) { stopAndExit(0); });

    QTimer::singleShot(0, &coordinator, [&] {
        coordinator.start(demo, [&] {
            const QString bridge = model.bridgeStatus();
            if (bridge.startsWith(QStringLiteral("Bridge error: "))) {
                err << bridge << Qt::endl;
                stopAndExit(1);
            }
        });
    });
    return app.exec();
}

} // namespace quorrel
