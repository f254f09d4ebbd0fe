// SPDX-License-Identifier: MIT
#include "codex/codex_thread_follower.h"

#include "codex/codex_app_server_event_mapper.h"
#include "model/agent_event.h"
#include "model/agent_session_store.h"

#include <QPointer>

namespace quorrel {

namespace {

const QString threadStartedMethod = QStringLiteral("thread/started");
const QString threadStatusChangedMethod = QStringLiteral("thread/status/changed");
const QString threadClosedMethod = QStringLiteral("thread/closed");
const QString turnStartedMethod = QStringLiteral("turn/started");
const QString turnCompletedMethod = QStringLiteral("turn/completed");
const QString itemStartedMethod = QStringLiteral("item/started");
const QString itemCompletedMethod = QStringLiteral("item/completed");
const QString requestResolvedMethod = QStringLiteral("serverRequest/resolved");

std::optional<QString> statusType(const JSONValue* status) {
    return status ? textMember(*status, "type") : std::nullopt;
}

} // namespace

CodexThreadFollower::CodexThreadFollower(AgentSessionStore* store, CodexPendingRequestRegistry* registry,
                                         Origin origin, std::chrono::milliseconds answerTimeout,
                                         int resumeAttempts, QObject* parent)
    : QObject(parent), m_store(store), m_origin(std::move(origin)), m_registry(registry),
      m_answerTimeout(answerTimeout), m_resumeAttempts(resumeAttempts) {}

QByteArray CodexThreadFollower::initializeRequest() {
    CodexJSONRPC request;
    request.id = JSONRPCID::number(initializeRequestID);
    request.method = QStringLiteral("initialize");
    request.params = JSONValue{
        {"clientInfo", {{"name", "quorrel"}, {"title", "Quorrel"}, {"version", QUORREL_VERSION}}},
        {"capabilities", {{"experimentalApi", true}}},
    };
    return request.encode();
}

Result<void> CodexThreadFollower::checkInitializeReply(const QByteArray& frame) {
    const Result<CodexJSONRPC> decoded = CodexJSONRPC::decode(frame);
    if (!decoded)
        return Error{Error::invalidData,
                     QStringLiteral("the Codex app-server's first message is not JSON-RPC: ") +
                         decoded.error().description};
    const CodexJSONRPC& reply = decoded.value();
    if (reply.id != JSONRPCID::number(initializeRequestID) || reply.method)
        return Error{Error::invalidData,
                     QStringLiteral("the Codex app-server's first message is not the initialize reply")};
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

// ---- the connection

void CodexThreadFollower::connectionOpened(Send send) {
    m_send = std::move(send);
    m_ownRequests.clear();
    m_threads.clear();
    sendOwnRequest(OwnRequest::loadedList, QStringLiteral("thread/loaded/list"), JSONValue::object());
}

void CodexThreadFollower::connectionLost(const QDateTime& since) {
    for (auto it = m_threads.cbegin(); it != m_threads.cend(); ++it) {
        if (!it->known)
            continue;
        m_store->markDisconnected(AgentKind::codex, it.key(), since, m_origin);
        m_disconnected.insert(it.key());
    }
    forget();
}

void CodexThreadFollower::dropDisconnected() {
    const QSet<QString> gone = std::exchange(m_disconnected, {});
    for (const QString& threadID : gone) {
        AgentEvent ended = AgentEvent::make(AgentKind::codex, threadID, AgentEventKind::sessionEnded);
        ended.origin = m_origin;
        m_store->apply(ended);
    }
}

void CodexThreadFollower::forget() {
    m_send = {};
    m_fileChanges = CodexFileChangeItems();
    m_ownRequests.clear();
    m_threads.clear();
    withdrawAllRequests();
}

void CodexThreadFollower::withdrawAllRequests() {
    for (const CodexPendingRequest& request : m_registry->pendingRequests())
        if (request.origin == m_origin)
            m_registry->withdraw(request.key());
}

// ---- messages

void CodexThreadFollower::receive(const CodexJSONRPC& message) {
    m_fileChanges.observe(message);
    if (message.isRequest()) {
        onServerRequest(message);
        return;
    }
    if (message.isResponse()) {
        onOwnResponse(message);
        return;
    }
    if (!message.isNotification())
        return;
    const QString& method = *message.method;
    if (method == threadStartedMethod)
        onThreadStarted(message);
    else if (method == threadStatusChangedMethod)
        onThreadStatusChanged(message);
    else if (method == threadClosedMethod) {
        if (const std::optional<QString> threadID = CodexAppServerEventMapper::threadID(message))
            onThreadGone(*threadID);
    } else if (method == requestResolvedMethod)
        onResolvedElsewhere(message);
    else if (method == turnStartedMethod || method == turnCompletedMethod || method == itemStartedMethod ||
             method == itemCompletedMethod)
        onTurnOrItem(message);
}

void CodexThreadFollower::apply(const QString& threadID, AgentEventKind kind,
                                const std::optional<QString>& cwd) {
    AgentEvent event = AgentEvent::make(AgentKind::codex, threadID, kind);
    event.cwd = cwd;
    event.origin = m_origin;
    m_store->apply(event);
    m_disconnected.remove(threadID);
    if (kind == AgentEventKind::sessionEnded)
        m_threads.remove(threadID);
    else
        m_threads[threadID].known = true;
}

void CodexThreadFollower::onThreadStarted(const CodexJSONRPC& message) {
    const JSONValue* thread = objectMember(message.paramsObject(), "thread");
    const std::optional<QString> threadID = CodexAppServerEventMapper::threadID(message);
    if (!thread || !threadID)
        return;
    ThreadFollow& follow = m_threads[*threadID];
    if (boolMember(*thread, "ephemeral").value_or(false)) {
        follow.ephemeral = true; // remembered so that its status changes are not taken for a session's
        return;
    }
    if (!follow.known)
        apply(*threadID, AgentEventKind::sessionStarted, textMember(*thread, "cwd"));
    if (statusType(objectMember(*thread, "status")) == QStringLiteral("active")) {
        m_threads[*threadID].active = true;
        apply(*threadID, AgentEventKind::workStarted);
    }
    // A brand-new thread has no rollout yet and cannot be resumed; its first active status asks again.
    resumeIfUseful(*threadID);
}

void CodexThreadFollower::onThreadStatusChanged(const CodexJSONRPC& message) {
    const JSONValue& params = message.paramsObject();
    const std::optional<QString> threadID = textMember(params, "threadId");
    const std::optional<QString> type = statusType(objectMember(params, "status"));
    if (!threadID || !type)
        return;
    if (*type == QStringLiteral("notLoaded")) {
        // The daemon has let the thread go, and our subscription with it; that alone is no end. While a
        // terminal reattaches to a restarted daemon its thread is reported idle, notLoaded and idle again
        // (with or without our unsubscribe in between). A terminal that has gone is announced by
        // thread/closed.
        const auto it = m_threads.find(*threadID);
        if (it != m_threads.end()) {
            it->subscribed = false;
            it->active = false;
        }
        return;
    }
    ThreadFollow& follow = m_threads[*threadID];
    if (follow.ephemeral)
        return;
    if (*type == QStringLiteral("active")) {
        if (!follow.active)
            follow.attempts = 0; // a new turn: "no rollout found" may have passed
        follow.active = true;
        if (follow.known)
            apply(*threadID, AgentEventKind::workStarted);
        resumeIfUseful(*threadID);
        return;
    }
    follow.active = false;
    if (*type == QStringLiteral("systemError")) {
        if (follow.known)
            apply(*threadID, AgentEventKind::failed);
    } else if (follow.known) {
        // "idle": also the moment an interrupt (Esc in the terminal) is reported.
        apply(*threadID, AgentEventKind::workStopped);
    }
    if (!follow.known && !follow.subscribed && !follow.resumeInFlight) {
        // A thread we have not seen start: loaded before we came, or back with a restarted server. A resume
        // tells its working directory; being idle, it is unsubscribed again at once.
        resumeIfUseful(*threadID);
        return;
    }
    unsubscribeIfIdle(*threadID);
}

void CodexThreadFollower::onTurnOrItem(const CodexJSONRPC& message) {
    const std::optional<QString> threadID = CodexAppServerEventMapper::threadID(message);
    if (!threadID)
        return;
    const auto it = m_threads.find(*threadID);
    if (it == m_threads.end() || it->ephemeral || !it->known)
        return;
    if (*message.method == turnCompletedMethod) {
        it->active = false;
        apply(*threadID, AgentEventKind::workStopped);
        unsubscribeIfIdle(*threadID);
        return;
    }
    if (*message.method == turnStartedMethod)
        it->active = true;
    // An interrupted command may still report its item long after the turn was declared over: only a thread
    // that is active is working.
    if (it->active)
        apply(*threadID, AgentEventKind::workStarted);
}

void CodexThreadFollower::onThreadGone(const QString& threadID) {
    const auto it = m_threads.find(threadID);
    const bool known = it != m_threads.end() && it->known;
    m_threads.remove(threadID);
    if (known || m_disconnected.contains(threadID))
        apply(threadID, AgentEventKind::sessionEnded);
}

// ---- server requests

void CodexThreadFollower::onServerRequest(const CodexJSONRPC& message) {
    auto parsed = CodexPendingRequest::fromFrame(message, &m_fileChanges);
    auto* request = std::get_if<CodexPendingRequest>(&parsed);
    if (!request)
        return; // unsupported or malformed: no response at all
    request->origin = m_origin;

    QPointer<CodexThreadFollower> self(this);
    m_registry->registerAndWait(
        *request, m_answerTimeout,
        [self, send = m_send, request = *request](const CodexPendingRequestRegistry::Outcome& o) {
            if (!self)
                return;
            self->answer(request, send, o);
            self->unsubscribeIfIdle(request.threadID);
        });
    // A waiting request puts its thread's session in the store, even a thread we never saw start or listed:
    // that session must go with the connection like every other, or it would read "working" for good.
    if (m_registry->contains(request->key()))
        m_threads[request->threadID].known = true;
}

void CodexThreadFollower::answer(const CodexPendingRequest& request, const Send& send,
                                 const CodexPendingRequestRegistry::Outcome& outcome) {
    using Ending = CodexPendingRequestRegistry::Ending;
    // Answered by another client, or its connection is gone: the server has moved on, and anything we sent
    // would be ignored at best. Replaced: the same request arrived again (a replay after a resume) and the
    // newer registration answers for it. Refused: too much is waiting; the terminal answers it.
    if (outcome.ending == Ending::withdrawn || outcome.ending == Ending::replaced ||
        outcome.ending == Ending::refused)
        return;
    const std::optional<AnswerMap> answers = outcome.answers ? outcome.answers : request.declineFallback();
    if (!answers)
        return;
    const auto response = request.response(*answers);
    const auto* bytes = std::get_if<QByteArray>(&response);
    if (!bytes)
        return; // the registry refuses answers that do not fit, so only a decline could get here
    if (send)
        send(*bytes); // a closed connection drops it, which is fine
}

void CodexThreadFollower::onResolvedElsewhere(const CodexJSONRPC& message) {
    const JSONValue& params = message.paramsObject();
    const auto member = params.find("requestId");
    if (member == params.end())
        return;
    const std::optional<JSONRPCID> id = JSONRPCID::fromJson(*member);
    if (!id)
        return;
    // Our own answers are resolved too; those have already left the registry and nothing happens here.
    m_registry->withdraw(idAmongOrigins(id->toText(), m_origin));
}

bool CodexThreadFollower::hasWaitingRequest(const QString& threadID) const {
    const CodexPendingRequestRegistry::Snapshot waiting = m_registry->pendingRequests();
    return std::any_of(waiting.cbegin(), waiting.cend(), [&](const CodexPendingRequest& request) {
        return request.origin == m_origin && request.threadID == threadID;
    });
}

// ---- subscriptions

void CodexThreadFollower::resumeIfUseful(const QString& threadID) {
    const ThreadFollow& follow = m_threads[threadID];
    if (follow.ephemeral || follow.subscribed || follow.attempts >= m_resumeAttempts)
        return;
    if (follow.resumeInFlight) {
        m_threads[threadID].activeWhileInFlight = follow.active;
        return;
    }
    // Known idle threads are left alone: a subscription would only keep them loaded.
    if (follow.known && !follow.active)
        return;
    sendResume(threadID);
}

void CodexThreadFollower::sendResume(const QString& threadID) {
    ThreadFollow& follow = m_threads[threadID];
    ++follow.attempts;
    follow.resumeInFlight = true;
    follow.activeWhileInFlight = false;
    sendOwnRequest(OwnRequest::resume, QStringLiteral("thread/resume"),
                   JSONValue{{"threadId", threadID.toStdString()}, {"excludeTurns", true}});
}

void CodexThreadFollower::unsubscribeIfIdle(const QString& threadID) {
    const auto it = m_threads.find(threadID);
    if (it == m_threads.end() || !it->subscribed || it->active || hasWaitingRequest(threadID))
        return;
    it->subscribed = false;
    sendOwnRequest(OwnRequest::unsubscribe, QStringLiteral("thread/unsubscribe"),
                   JSONValue{{"threadId", threadID.toStdString()}});
}

QString CodexThreadFollower::sendOwnRequest(OwnRequest kind, const QString& method, JSONValue params) {
    const QString id = QStringLiteral("quorrel-") + QString::number(m_nextOwnRequest++);
    CodexJSONRPC request;
    request.id = JSONRPCID::string(id);
    request.method = method;
    request.params = std::move(params);
    QString threadID;
    if (const std::optional<QString> member = textMember(*request.params, "threadId"))
        threadID = *member;
    m_ownRequests.insert(id, {kind, threadID});
    if (m_send)
        m_send(request.encode());
    return id;
}

void CodexThreadFollower::onOwnResponse(const CodexJSONRPC& message) {
    if (!message.id || !message.id->isString())
        return;
    const auto own = m_ownRequests.find(message.id->stringValue());
    if (own == m_ownRequests.end())
        return;
    const auto [kind, threadID] = *own;
    m_ownRequests.erase(own);
    if (kind == OwnRequest::loadedList)
        onLoadedList(message);
    else if (kind == OwnRequest::resume)
        onResumed(threadID, message);
}

void CodexThreadFollower::onLoadedList(const CodexJSONRPC& message) {
    if (!message.result || message.error)
        return;
    const JSONValue* ids = arrayMember(*message.result, "data");
    if (!ids)
        return;
    for (const JSONValue& element : *ids) {
        if (!element.is_string())
            continue;
        const QString threadID = json_members::text(element);
        const ThreadFollow& follow = m_threads[threadID];
        if (!follow.subscribed && !follow.resumeInFlight)
            sendResume(threadID); // even when idle: the reply tells its working directory
    }
}

void CodexThreadFollower::onResumed(const QString& threadID, const CodexJSONRPC& message) {
    const auto it = m_threads.find(threadID);
    if (it == m_threads.end())
        return; // closed meanwhile
    it->resumeInFlight = false;
    if (!message.result || message.error) {
        const QString error =
            message.error ? textMember(*message.error, "message").value_or(QString()) : QString();
        if (!error.contains(QStringLiteral("no rollout found")))
            it->attempts = m_resumeAttempts; // not a thread we can follow in this turn
        if (std::exchange(it->activeWhileInFlight, false))
            resumeIfUseful(threadID);
        return;
    }
    it->subscribed = true;
    it->activeWhileInFlight = false;
    const JSONValue* thread = objectMember(*message.result, "thread");
    if (thread && boolMember(*thread, "ephemeral").value_or(false)) {
        it->ephemeral = true;
        unsubscribeIfIdle(threadID);
        return;
    }
    const std::optional<QString> type = thread ? statusType(objectMember(*thread, "status")) : std::nullopt;
    const bool active = type == QStringLiteral("active");
    const bool wasKnown = it->known;
    it->active = active;
    if (!wasKnown)
        apply(threadID, AgentEventKind::sessionStarted, thread ? textMember(*thread, "cwd") : std::nullopt);
    if (active)
        apply(threadID, AgentEventKind::workStarted);
    else if (wasKnown)
        apply(threadID, AgentEventKind::workStopped); // back after a lost connection, and idle
    // Only an active thread can have a request waiting (it is replayed right after this reply).
    unsubscribeIfIdle(threadID);
}

} // namespace quorrel
