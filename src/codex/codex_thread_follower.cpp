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
const QString requestResolvedMethod = QStringLiteral("serverRequest/resolved");
const QString threadResumeMethod = QStringLiteral("thread/resume");

} // namespace

CodexThreadFollower::CodexThreadFollower(AgentSessionStore* store, CodexPendingRequestRegistry* registry,
                                         std::chrono::milliseconds answerTimeout, int resumeAttempts,
                                         QObject* parent)
    : QObject(parent), m_store(store), m_registry(registry), m_answerTimeout(answerTimeout),
      m_resumeAttempts(resumeAttempts) {}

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

void CodexThreadFollower::reset() {
    m_resumeRequests.clear();
    m_threads.clear();
}

void CodexThreadFollower::receive(const CodexJSONRPC& frame) {
    if (const std::optional<AgentEvent> event = CodexAppServerEventMapper::event(frame)) {
        m_store->apply(*event);
        if (frame.method == threadStartedMethod)
            onThreadStarted(frame);
        else if (frame.method == threadClosedMethod)
            m_threads.remove(event->sessionID);
        return;
    }
    if (frame.isRequest()) {
        onServerRequest(frame);
        return;
    }
    if (frame.isNotification()) {
        if (frame.method == requestResolvedMethod)
            onResolvedElsewhere(frame);
        else if (frame.method == threadStatusChangedMethod)
            onThreadStatusChanged(frame);
        return;
    }
    if (frame.isResponse())
        onOwnResponse(frame);
}

// ---- server requests

void CodexThreadFollower::onServerRequest(const CodexJSONRPC& frame) {
    auto parsed = CodexPendingRequest::fromFrame(frame);
    auto* request = std::get_if<CodexPendingRequest>(&parsed);
    if (!request)
        return; // unsupported or malformed: no response at all

    QPointer<CodexThreadFollower> self(this);
    m_registry->registerAndWait(
        *request, m_answerTimeout,
        [self, send = m_send, request = *request](const CodexPendingRequestRegistry::Outcome& o) {
            if (self)
                self->answer(request, send, o);
        });
}

void CodexThreadFollower::answer(const CodexPendingRequest& request, const Send& send,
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
        return; // the registry refuses answers that do not fit, so only a decline could get here
    if (send)
        send(*bytes); // a closed connection drops it, which is fine
}

void CodexThreadFollower::onResolvedElsewhere(const CodexJSONRPC& frame) {
    const JSONValue& params = frame.paramsObject();
    const auto member = params.find("requestId");
    if (member == params.end())
        return;
    const std::optional<JSONRPCID> id = JSONRPCID::fromJson(*member);
    if (!id)
        return;
    // Our own answers are resolved too; those have already left the registry and nothing happens here.
    m_registry->withdraw(id->toText());
}

// ---- following other clients' threads

void CodexThreadFollower::onThreadStarted(const CodexJSONRPC& frame) {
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
    sendResume(*threadID);
}

void CodexThreadFollower::onThreadStatusChanged(const CodexJSONRPC& frame) {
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
    else if (it->awaitingActive && it->attempts < m_resumeAttempts)
        sendResume(*threadID);
}

void CodexThreadFollower::onOwnResponse(const CodexJSONRPC& frame) {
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
    if (!message.contains(QStringLiteral("no rollout found")) || follow.attempts >= m_resumeAttempts) {
        m_threads.erase(it); // not a thread we can follow
        return;
    }
    if (std::exchange(follow.activeWhileInFlight, false))
        sendResume(threadID);
    else
        follow.awaitingActive = true;
}

void CodexThreadFollower::sendResume(const QString& threadID) {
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
    if (m_send)
        m_send(request.encode());
}

} // namespace quorrel
