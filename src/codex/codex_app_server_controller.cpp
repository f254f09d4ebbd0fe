#include "codex/codex_app_server_controller.h"

#include "codex/codex_app_server_event_mapper.h"
#include "model/agent_event.h"
#include "model/agent_session_store.h"

#include <QNetworkProxy>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorrel {

namespace {

const QString threadStartedMethod = QStringLiteral("thread/started");
const QString threadStatusChangedMethod = QStringLiteral("thread/status/changed");
const QString threadClosedMethod = QStringLiteral("thread/closed");
const QString requestResolvedMethod = QStringLiteral("serverRequest/resolved");
const QString threadResumeMethod = QStringLiteral("thread/resume");
const QString codexTitle = QStringLiteral("Codex");

QString webSocketURL(quint16 port) {
    return QStringLiteral("ws://127.0.0.1:") + QString::number(port);
}

// A process group still has a member (a zombie not yet reaped counts too). Never asks about group 0 or 1:
// kill(0, ...) and kill(-1, ...) would reach our own group or every process we may signal.
bool groupAlive(qint64 group) {
    return group > 1 && ::kill(-pid_t(group), 0) == 0;
}

void signalGroup(qint64 group, int signal) {
    if (group > 1)
        ::kill(-pid_t(group), signal);
}

} // namespace

QString toText(CodexAppServerController::State state) {
    switch (state) {
    case CodexAppServerController::State::idle:
        return QStringLiteral("idle");
    case CodexAppServerController::State::starting:
        return QStringLiteral("starting");
    case CodexAppServerController::State::connected:
        return QStringLiteral("connected");
    case CodexAppServerController::State::silent:
        return QStringLiteral("silent");
    }
    return {};
}

CodexAppServerController::CodexAppServerController(AgentSessionStore* store,
                                                   CodexPendingRequestRegistry* registry, Timing timing,
                                                   QObject* parent)
    : QObject(parent), m_store(store), m_registry(registry), m_timing(timing), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Moved out first: the action may arm the timer again.
        const auto action = std::exchange(m_timerAction, {});
        if (action)
            action();
    });
}

CodexAppServerController::~CodexAppServerController() {
    // Without an orderly stop() nothing of the group may outlive us; QProcess reaps the direct child.
    if (m_process && (m_process->state() != QProcess::NotRunning || groupAlive(m_processGroup))) {
        signalGroup(m_processGroup, SIGKILL);
        m_process->kill();
    }
}

QString CodexAppServerController::remoteCommand(quint16 port) {
    return QStringLiteral("codex --remote ") + webSocketURL(port);
}

Result<quint16> CodexAppServerController::freePort() {
    // Whatever went wrong, the caller learns that no port could be had (EADDRINUSE); the description keeps
    // the real reason.
    const auto failure = [](int errnoValue) {
        return Error{EADDRINUSE, QStringLiteral("no free loopback port for the Codex app-server: ") +
                                     QString::fromLocal8Bit(std::strerror(errnoValue))};
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failure(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(error);
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(error);
    }
    ::close(fd);
    return quint16(ntohs(address.sin_port));
}

QByteArray CodexAppServerController::initializeRequest() {
    CodexJSONRPC request;
    request.id = JSONRPCID::number(initializeRequestID);
    request.method = QStringLiteral("initialize");
    request.params = JSONValue{
        {"clientInfo", {{"name", "quorrel"}, {"title", "Quorrel"}, {"version", "0.1.0"}}},
        {"capabilities", {{"experimentalApi", true}}},
    };
    return request.encode();
}

Result<void> CodexAppServerController::checkInitializeReply(const QByteArray& frame) {
    const Result<CodexJSONRPC> decoded = CodexJSONRPC::decode(frame);
    if (!decoded)
        return Error{Error::invalidData,
                     QStringLiteral("the Codex app-server's first frame is not JSON-RPC: ") +
                         decoded.error().description};
    const CodexJSONRPC& reply = decoded.value();
    if (reply.id != JSONRPCID::number(initializeRequestID) || reply.method)
        return Error{Error::invalidData,
                     QStringLiteral("the Codex app-server's first frame is not the initialize reply")};
    if (reply.error) {
        const QString message =
            textMember(*reply.error, "message").value_or(QStringLiteral("no reason given"));
        return Error{Error::invalidData,
                     QStringLiteral("the Codex app-server refused initialize: ") + message};
    }
    if (!reply.result)
        return Error{Error::invalidData,
                     QStringLiteral("the Codex app-server's initialize reply carries no result")};
    return {};
}

// ---- start

void CodexAppServerController::start(StartReply reply) {
    if (m_process) {
        if (reply)
            reply(Result<void>());
        return;
    }
    const Result<quint16> port = freePort();
    if (!port) {
        if (reply)
            reply(port.error());
        return;
    }
    m_port = port.value();
    m_startReply = std::move(reply);
    m_attempt = 0;
    m_lastAttemptError.reset();
    launch();
}

void CodexAppServerController::launch() {
    auto* process = new QProcess(this);
    process->setProgram(executable);
    process->setArguments({QStringLiteral("codex"), QStringLiteral("app-server"), QStringLiteral("--listen"),
                           webSocketURL(m_port)});
    // Never read: the null device keeps the child from blocking on a full pipe.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // A group of its own, so that terminating and killing reach the launcher and the server it spawns.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });

    connect(process, &QProcess::started, this, [this, process] {
        if (process != m_process)
            return;
        m_processGroup = process->processId();
        attemptConnection();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || process != m_process)
            return;
        const QString reason = process->errorString();
        m_process = nullptr;
        m_processGroup = 0;
        process->deleteLater();
        m_state = State::idle;
        finishStart(Error{Error::notRunning,
                          QStringLiteral("cannot launch ") + executable + QStringLiteral(": ") + reason});
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        if (process == m_process)
            onProcessFinished(exitCode, int(status));
    });

    m_process = process;
    m_processGroup = 0;
    m_state = State::starting;
    process->start();
}

void CodexAppServerController::onProcessFinished(int exitCode, int exitStatus) {
    if (m_state != State::starting)
        return; // a connected child that ends is noticed through its socket
    if (exitStatus != QProcess::NormalExit || exitCode != notFoundExitStatus)
        return; // the attempts run their course, as with a child that never listens
    // env(1) could not find codex: no attempt can ever succeed.
    m_timer->stop();
    m_timerAction = {};
    discardSocket(m_socket);
    m_socket = nullptr;
    QProcess* process = std::exchange(m_process, nullptr);
    process->deleteLater();
    m_processGroup = 0;
    m_state = State::idle;
    finishStart(Error{ENOENT, notFoundOnPathMessage});
}

void CodexAppServerController::attemptConnection() {
    ++m_attempt;
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setProxy(QNetworkProxy::NoProxy);
    m_socket = socket;
    const QString url = webSocketURL(m_port);

    connect(socket, &QWebSocket::connected, this,
            [socket] { socket->sendTextMessage(QString::fromUtf8(initializeRequest())); });
    const auto onFirstFrame = [this, socket](const QByteArray& bytes) {
        if (socket != m_socket || m_state != State::starting)
            return;
        const Result<void> checked = checkInitializeReply(bytes);
        if (!checked) {
            attemptFailed(checked.error());
            return;
        }
        m_timer->stop();
        m_timerAction = {};
        beginReceiving(socket);
        finishStart(Result<void>());
    };
    connect(socket, &QWebSocket::textMessageReceived, this,
            [onFirstFrame](const QString& text) { onFirstFrame(text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, onFirstFrame);
    // Qt reports a refused or broken connection with error() and disconnected(), in either order.
    const auto onFailure = [this, socket, url] {
        if (socket != m_socket || m_state != State::starting)
            return;
        const QString reason = socket->error() != QAbstractSocket::UnknownSocketError
                                   ? socket->errorString()
                                   : QStringLiteral("the connection closed before the initialize reply");
        attemptFailed(Error{Error::other, url + QStringLiteral(": ") + reason});
    };
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, onFailure);
    connect(socket, &QWebSocket::disconnected, this, onFailure);

    m_timerAction = [this, url] {
        attemptFailed(Error{ETIMEDOUT, url + QStringLiteral(": no initialize reply in time")});
    };
    m_timer->start(m_timing.handshakeTimeout);
    socket->open(QUrl(url));
}

void CodexAppServerController::attemptFailed(const Error& error) {
    m_timer->stop();
    m_timerAction = {};
    discardSocket(m_socket);
    m_socket = nullptr;
    m_lastAttemptError = error;
    if (m_attempt < m_timing.connectAttempts) {
        m_timerAction = [this] { attemptConnection(); };
    } else {
        m_timerAction = [this] {
            m_state = State::idle;
            const Error failure = m_lastAttemptError.value_or(Error{});
            // The start fails once the child is gone, so that nothing of it outlives the failure. The reply
            // is taken now: a start() in the meantime is a new one with a reply of its own.
            StartReply reply = std::exchange(m_startReply, {});
            terminateChild([reply, failure] {
                if (reply)
                    reply(failure);
            });
        };
    }
    m_timer->start(m_timing.connectRetryPause);
}

void CodexAppServerController::finishStart(const Result<void>& outcome) {
    if (outcome.ok())
        m_state = State::connected;
    if (StartReply reply = std::exchange(m_startReply, {}))
        reply(outcome);
}

void CodexAppServerController::discardSocket(QWebSocket* socket) {
    if (!socket)
        return;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

// ---- receiving

void CodexAppServerController::beginReceiving(QWebSocket* socket) {
    disconnect(socket, nullptr, this, nullptr);
    // Frames are handled one at a time, in arrival order, as the socket delivers them: nothing polls.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onFrame(socket, text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray& bytes) { onFrame(socket, bytes); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == m_socket)
            endReceiving();
    });
}

void CodexAppServerController::endReceiving() {
    // The socket stays recorded: answers to requests already waiting are still sent on it.
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
    if (m_state == State::connected)
        m_state = State::silent;
}

void CodexAppServerController::onFrame(QWebSocket* socket, const QByteArray& bytes) {
    if (socket != m_socket || m_state != State::connected)
        return;
    const Result<CodexJSONRPC> decoded = CodexJSONRPC::decode(bytes);
    if (!decoded) {
        // One bad frame ends the processing of this connection: what follows cannot be trusted either.
        endReceiving();
        return;
    }
    const CodexJSONRPC& frame = decoded.value();

    if (const std::optional<AgentEvent> event = CodexAppServerEventMapper::event(frame)) {
        m_store->apply(*event);
        if (frame.method == threadStartedMethod)
            onThreadStarted(socket, frame);
        else if (frame.method == threadClosedMethod)
            m_threads.remove(event->sessionID);
        return;
    }
    if (frame.isRequest()) {
        onServerRequest(socket, frame);
        return;
    }
    if (frame.isNotification()) {
        if (frame.method == requestResolvedMethod)
            onResolvedElsewhere(frame);
        else if (frame.method == threadStatusChangedMethod)
            onThreadStatusChanged(socket, frame);
        return;
    }
    if (frame.isResponse())
        onOwnResponse(socket, frame);
}

void CodexAppServerController::onServerRequest(QWebSocket* socket, const CodexJSONRPC& frame) {
    auto parsed = CodexPendingRequest::fromFrame(frame);
    auto* request = std::get_if<CodexPendingRequest>(&parsed);
    if (!request)
        return; // unsupported or malformed: no response at all

    for (const AgentQuestion& question : std::as_const(request->questions)) {
        AgentEvent event =
            AgentEvent::make(AgentKind::codex, request->threadID, AgentEventKind::inputRequested);
        event.title = codexTitle;
        event.question = question;
        m_store->apply(event);
    }
    QPointer<CodexAppServerController> self(this);
    QPointer<QWebSocket> target(socket);
    m_registry->registerAndWait(
        *request, m_timing.answerTimeout,
        [self, target, request = *request](const CodexPendingRequestRegistry::Outcome& o) {
            if (self)
                self->answer(request, target, o);
        });
}

void CodexAppServerController::answer(const CodexPendingRequest& request, QPointer<QWebSocket> socket,
                                      const CodexPendingRequestRegistry::Outcome& outcome) {
    using Ending = CodexPendingRequestRegistry::Ending;
    // Answered by another client: the server has moved on, and anything we sent would be ignored at best.
    // Replaced: the same request arrived again (a replay) and the newer registration answers for it.
    if (outcome.ending == Ending::withdrawn || outcome.ending == Ending::replaced)
        return;
    const std::optional<AnswerMap> answers = outcome.answers ? outcome.answers : request.declineFallback();
    if (!answers)
        return;
    const auto response = request.response(*answers);
    const auto* bytes = std::get_if<QByteArray>(&response);
    if (!bytes)
        return; // does not fit the request: the session keeps its question
    if (socket)
        socket->sendTextMessage(QString::fromUtf8(*bytes)); // a closed socket drops it, which is fine
    for (const AgentQuestion& question : request.questions)
        m_store->answer(question.id, AgentKind::codex, request.threadID);
}

void CodexAppServerController::onResolvedElsewhere(const CodexJSONRPC& frame) {
    const JSONValue& params = frame.paramsObject();
    const auto member = params.find("requestId");
    if (member == params.end())
        return;
    const std::optional<JSONRPCID> id = JSONRPCID::fromJson(*member);
    if (!id)
        return;
    // Our own answers are resolved too; those have already left the registry and nothing happens here.
    const std::optional<CodexPendingRequest> request = m_registry->withdraw(id->toText());
    if (!request)
        return;
    for (const AgentQuestion& question : request->questions)
        m_store->answer(question.id, AgentKind::codex, request->threadID);
}

// ---- following other clients' threads

void CodexAppServerController::onThreadStarted(QWebSocket* socket, const CodexJSONRPC& frame) {
    const JSONValue* thread = objectMember(frame.paramsObject(), "thread");
    if (thread && boolMember(*thread, "ephemeral").value_or(false))
        return; // a helper thread (e.g. title generation) that can never be resumed
    const std::optional<QString> threadID = CodexAppServerEventMapper::threadID(frame);
    if (!threadID)
        return;
    ThreadFollow& follow = m_threads[*threadID];
    if (follow.subscribed || follow.inFlight)
        return; // subscribing twice would replay its pending requests a second time
    follow.attempts = 0;
    sendResume(socket, *threadID);
}

void CodexAppServerController::onThreadStatusChanged(QWebSocket* socket, const CodexJSONRPC& frame) {
    const JSONValue& params = frame.paramsObject();
    const std::optional<QString> threadID = textMember(params, "threadId");
    const JSONValue* status = objectMember(params, "status");
    if (!threadID || !status || textMember(*status, "type") != QStringLiteral("active"))
        return;
    const auto it = m_threads.find(*threadID);
    if (it == m_threads.end() || it->subscribed)
        return;
    if (it->inFlight)
        it->activeWhileInFlight = true; // its "no rollout found" may already be on the way
    else if (it->awaitingActive && it->attempts < m_timing.resumeAttempts)
        sendResume(socket, *threadID);
}

void CodexAppServerController::onOwnResponse(QWebSocket* socket, const CodexJSONRPC& frame) {
    if (!frame.id || !frame.id->isString())
        return;
    const QString threadID = m_resumeRequests.take(frame.id->stringValue());
    if (threadID.isEmpty())
        return;
    const auto it = m_threads.find(threadID);
    if (it == m_threads.end())
        return;
    ThreadFollow& follow = *it;
    follow.inFlight = false;
    if (frame.result && !frame.error) {
        follow.subscribed = true;
        return;
    }
    const QString message = frame.error ? textMember(*frame.error, "message").value_or(QString()) : QString();
    if (!message.contains(QStringLiteral("no rollout found")) || follow.attempts >= m_timing.resumeAttempts) {
        m_threads.erase(it); // not a thread we can follow
        return;
    }
    if (std::exchange(follow.activeWhileInFlight, false))
        sendResume(socket, threadID);
    else
        follow.awaitingActive = true;
}

void CodexAppServerController::sendResume(QWebSocket* socket, const QString& threadID) {
    const QString id = QStringLiteral("quorrel-") + QString::number(m_nextOwnRequest++);
    CodexJSONRPC request;
    request.id = JSONRPCID::string(id);
    request.method = threadResumeMethod;
    request.params = JSONValue{{"threadId", threadID.toStdString()}};
    ThreadFollow& follow = m_threads[threadID];
    ++follow.attempts;
    follow.inFlight = true;
    follow.awaitingActive = false;
    follow.activeWhileInFlight = false;
    m_resumeRequests.insert(id, threadID);
    socket->sendTextMessage(QString::fromUtf8(request.encode()));
}

// ---- stop

void CodexAppServerController::stop(StopReply reply) {
    m_timer->stop();
    m_timerAction = {};
    const bool wasStarting = m_state == State::starting;
    endReceiving();
    if (QWebSocket* socket = m_socket) {
        m_socket = nullptr;
        if (wasStarting) {
            discardSocket(socket);
        } else {
            disconnect(socket, nullptr, this, nullptr);
            if (socket->state() == QAbstractSocket::UnconnectedState) {
                socket->deleteLater(); // the connection is long gone (silent)
            } else {
                socket->close(QWebSocketProtocol::CloseCodeGoingAway);
                socket->flush();
                // Deleted once the close handshake is over; the child's end closes it at the latest.
                connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            }
        }
    }
    m_resumeRequests.clear();
    m_threads.clear();
    m_state = State::idle;
    if (m_startReply)
        finishStart(
            Error{Error::notRunning, QStringLiteral("the Codex app-server was stopped while starting")});

    // Every waiting request ends now; its answer goes nowhere, as the socket is closed.
    m_registry->shutdown();
    terminateChild(std::move(reply));
}

void CodexAppServerController::terminateChild(StopReply reply) {
    QProcess* process = std::exchange(m_process, nullptr);
    const qint64 group = std::exchange(m_processGroup, 0);
    const auto running = [process, group] {
        return (process && process->state() != QProcess::NotRunning) || groupAlive(group);
    };
    const auto release = [process] {
        if (!process)
            return;
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            return;
        }
        // Killed but not reaped yet: it deletes itself once reaped, and must not die with us before that
        // (QProcess would then wait for it, blocking this thread).
        process->setParent(nullptr);
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
    };

    if (!running()) {
        release();
        if (reply)
            reply();
        return;
    }
    signalGroup(group, SIGTERM);
    if (process && group <= 1)
        process->terminate(); // the group was never known: at least the child itself

    // Checked on every tick and whenever the direct child ends, whichever comes first.
    auto* ticker = new QTimer(this);
    ticker->setInterval(m_timing.terminateCheckInterval);
    auto checks = std::make_shared<int>(0);
    auto finished = std::make_shared<bool>(false);
    const auto complete = [ticker, release, reply, finished] {
        *finished = true;
        ticker->stop();
        ticker->deleteLater();
        release();
        if (reply)
            reply();
    };
    const auto check = [this, running, complete, checks, finished, process, group](bool tick) {
        if (*finished)
            return;
        if (!running()) {
            complete();
            return;
        }
        if (tick && ++*checks >= m_timing.terminateChecks) {
            signalGroup(group, SIGKILL);
            if (process && process->state() != QProcess::NotRunning)
                process->kill();
            complete();
        }
    };
    connect(ticker, &QTimer::timeout, this, [check] { check(true); });
    if (process)
        connect(process, &QProcess::finished, ticker, [check] { check(false); });
    ticker->start();
}

} // namespace quorrel
