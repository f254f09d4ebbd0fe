// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "codex/codex_jsonrpc.h"
#include "codex/codex_pending_request.h"
#include "codex/codex_pending_request_registry.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

namespace quorrel {

class AgentSessionStore;

// The JSON-RPC side of one app-server connection, without the connection itself: it is handed every frame
// received after the handshake and writes through a send function. Notifications become session events in
// the store, server requests wait in the registry until the user answers (or the wait times out) and are
// then answered, and threads started by other clients are subscribed to.
//
// The app-server only sends a thread's turns, items and requests to connections subscribed to that thread,
// so every (non-ephemeral) thread/started is followed by our own thread/resume request. Our request ids are
// texts ("quorrel-<n>"): the server numbers its own requests from 0, and a text id can never equal one of
// them. A thread without a turn yet answers "no rollout found"; we ask again when the thread next reports
// itself active, at most `resumeAttempts` times in all.
//
// Lives on the services thread; every method must be called there.
class CodexThreadFollower : public QObject {
    Q_OBJECT
public:
    using Send = std::function<void(const QByteArray& frame)>;

    static constexpr qint64 initializeRequestID = 1;

    CodexThreadFollower(AgentSessionStore* store, CodexPendingRequestRegistry* registry,
                        std::chrono::milliseconds answerTimeout, int resumeAttempts,
                        QObject* parent = nullptr);

    // Where our requests go from now on, and the answers to server requests received from now on (a request
    // is always answered where it came from).
    void setSend(Send send) { m_send = std::move(send); }

    // One frame from the server, in arrival order.
    void receive(const CodexJSONRPC& frame);

    // Forgets the followed threads and the resume requests in flight: the connection they belong to is gone.
    // Our request ids keep counting.
    void reset();

    // The first request of every connection, and the check of its reply (the first frame received).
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

    void onServerRequest(const CodexJSONRPC& frame);
    void onResolvedElsewhere(const CodexJSONRPC& frame);
    void onThreadStarted(const CodexJSONRPC& frame);
    void onThreadStatusChanged(const CodexJSONRPC& frame);
    void onOwnResponse(const CodexJSONRPC& frame);
    void sendResume(const QString& threadID);
    void answer(const CodexPendingRequest& request, const Send& send,
                const CodexPendingRequestRegistry::Outcome& outcome);

    AgentSessionStore* m_store;
    CodexPendingRequestRegistry* m_registry;
    std::chrono::milliseconds m_answerTimeout;
    int m_resumeAttempts;
    Send m_send;

    quint64 m_nextOwnRequest = 1;
    QHash<QString, QString> m_resumeRequests; // our request id -> thread id
    QHash<QString, ThreadFollow> m_threads;
};

} // namespace quorrel
