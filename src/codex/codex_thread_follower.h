// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "codex/codex_file_change_items.h"
#include "codex/codex_jsonrpc.h"
#include "codex/codex_pending_request.h"
#include "codex/codex_pending_request_registry.h"
#include "model/agent_event_kind.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>

namespace quorrel {

class AgentSessionStore;

// The JSON-RPC side of one connection to the Codex app-server the user's terminals share, without the
// connection itself: it is handed every message received after the handshake and writes through a send
// function. Every non-ephemeral thread there is one Codex session; server requests wait in the registry until
// the user answers (or another client does) and are then answered.
//
// Thread status changes are broadcast to every client, but a thread's turns, items and requests reach only
// clients subscribed to it (thread/resume subscribes). The server keeps a thread loaded while anyone is
// subscribed, so we subscribe only while a thread is active or has a request waiting and unsubscribe once it
// is idle: a thread whose terminal has gone then closes about a minute later, and its session leaves.
//
// Our request ids are texts ("quorrel-<n>"): the server numbers its own requests from 0, and a text id can
// never equal one of them. A thread without a turn yet answers thread/resume with "no rollout found"; we ask
// again when it next reports itself active, at most `resumeAttempts` times per turn.
//
// Lives on the services thread; every method must be called there.
class CodexThreadFollower : public QObject {
    Q_OBJECT
public:
    using Send = std::function<void(const QByteArray& frame)>;

    static constexpr qint64 initializeRequestID = 1;

    // `origin`: where the daemon runs; its sessions and requests are of that place, and what ends with the
    // connection is only what came through it (other daemons share the store and the registry).
    CodexThreadFollower(AgentSessionStore* store, CodexPendingRequestRegistry* registry, Origin origin,
                        std::chrono::milliseconds answerTimeout, int resumeAttempts,
                        QObject* parent = nullptr);

    // A connection has been initialized: from now on our requests go through `send`, and the threads already
    // loaded there are asked for and followed.
    void connectionOpened(Send send);

    // One message from the server, in arrival order.
    void receive(const CodexJSONRPC& message);

    // The connection is gone. The requests it brought end without an answer (they were the old server's;
    // request ids start again at 0 on a new one), and the sessions followed on it are marked disconnected
    // until a new connection brings them back or dropDisconnected() removes them.
    void connectionLost(const QDateTime& since);
    // Removes the sessions that are still disconnected.
    void dropDisconnected();
    bool hasDisconnected() const { return !m_disconnected.isEmpty(); }

    // Ends following without a word to the server: requests end unanswered (they stay with the terminal that
    // shows them), and nothing is marked.
    void forget();

    // The first request of every connection, and the check of its reply (the first message received).
    static QByteArray initializeRequest();
    static Result<void> checkInitializeReply(const QByteArray& frame);

private:
    struct ThreadFollow {
        bool ephemeral = false;  // a helper thread (title generation) that is no session and never resumes
        bool known = false;      // its session is in the store
        bool active = false;     // the last status said active
        bool subscribed = false; // our thread/resume succeeded and no thread/unsubscribe followed
        bool resumeInFlight = false;
        bool activeWhileInFlight = false; // asked again when a "no rollout found" comes back
        int attempts = 0;                 // thread/resume requests sent in this turn
    };
    enum class OwnRequest { loadedList, resume, unsubscribe };

    void onServerRequest(const CodexJSONRPC& message);
    void onResolvedElsewhere(const CodexJSONRPC& message);
    void onThreadStarted(const CodexJSONRPC& message);
    void onThreadStatusChanged(const CodexJSONRPC& message);
    void onTurnOrItem(const CodexJSONRPC& message);
    void onThreadGone(const QString& threadID);
    void onOwnResponse(const CodexJSONRPC& message);
    void onLoadedList(const CodexJSONRPC& message);
    void onResumed(const QString& threadID, const CodexJSONRPC& message);

    void resumeIfUseful(const QString& threadID);
    void sendResume(const QString& threadID);
    void unsubscribeIfIdle(const QString& threadID);
    bool hasWaitingRequest(const QString& threadID) const;
    QString sendOwnRequest(OwnRequest kind, const QString& method, JSONValue params);
    void apply(const QString& threadID, AgentEventKind kind,
               const std::optional<QString>& cwd = std::nullopt);
    void answer(const CodexPendingRequest& request, const Send& send,
                const CodexPendingRequestRegistry::Outcome& outcome);
    void withdrawAllRequests();

    AgentSessionStore* m_store;
    Origin m_origin;
    CodexPendingRequestRegistry* m_registry;
    std::chrono::milliseconds m_answerTimeout;
    int m_resumeAttempts;
    Send m_send;
    CodexFileChangeItems m_fileChanges; // what a file-change approval would allow

    quint64 m_nextOwnRequest = 1;
    QHash<QString, std::pair<OwnRequest, QString>> m_ownRequests; // our request id -> what, which thread
    QHash<QString, ThreadFollow> m_threads;
    QSet<QString> m_disconnected; // threads whose sessions wait for a connection to bring them back
};

} // namespace quorrel
