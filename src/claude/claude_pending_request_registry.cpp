#include "claude/claude_pending_request_registry.h"

#include <QThread>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace quorrel {

namespace {

QByteArray encode(const nlohmann::json& value) {
    try {
        const std::string text = value.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception&) {
        return ClaudePermissionRequest::fallbackBytes();
    }
}

} // namespace

ClaudePendingRequestRegistry::ClaudePendingRequestRegistry(QObject* parent)
    : QObject(parent), m_subscribers(this) {}

ClaudePendingRequestRegistry::~ClaudePendingRequestRegistry() {
    QMap<QString, Entry> pending;
    pending.swap(m_pending);
    for (Entry& entry : pending) {
        disarm(entry);
        entry.reply(ClaudePermissionRequest::fallbackBytes());
    }
}

void ClaudePendingRequestRegistry::registerAndWait(ClaudePermissionRequest request,
                                                   std::chrono::milliseconds timeout, Reply reply) {
    Q_ASSERT(QThread::currentThread() == thread());
    const QString requestID = request.requestID;
    std::optional<Entry> replaced = take(requestID);

    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::CoarseTimer);
    const auto limit = std::chrono::milliseconds(std::numeric_limits<int>::max());
    timer->setInterval(std::clamp(timeout, std::chrono::milliseconds(0), limit));
    connect(timer, &QTimer::timeout, this, [this, requestID, timer] { expire(requestID, timer); });

    Entry entry;
    entry.request = std::move(request);
    entry.reply = std::move(reply);
    entry.timer = timer;
    m_pending.insert(requestID, std::move(entry));
    timer->start();

    // The replaced waiter is answered only after the new entry is in place, so whatever its reply does
    // (even registering again) sees a consistent registry.
    if (replaced)
        replaced->reply(ClaudePermissionRequest::fallbackBytes());
    publish();
}

bool ClaudePendingRequestRegistry::resolve(const QString& requestID, const AnswerMap& answers) {
    Q_ASSERT(QThread::currentThread() == thread());
    std::optional<Entry> entry = take(requestID);
    if (!entry)
        return false;
    entry->reply(encode(entry->request.response(answers)));
    publish();
    return true;
}

void ClaudePendingRequestRegistry::cancel(const QString& requestID) {
    Q_ASSERT(QThread::currentThread() == thread());
    std::optional<Entry> entry = take(requestID);
    if (!entry)
        return;
    entry->reply(ClaudePermissionRequest::fallbackBytes());
    publish();
}

QList<ClaudePermissionRequest> ClaudePendingRequestRegistry::cancelSession(const QString& sessionID) {
    Q_ASSERT(QThread::currentThread() == thread());
    QList<Entry> removed;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->request.sessionID == sessionID) {
            disarm(*it);
            removed.append(std::move(*it));
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    QList<ClaudePermissionRequest> requests;
    requests.reserve(removed.size());
    for (Entry& entry : removed) {
        entry.reply(ClaudePermissionRequest::fallbackBytes());
        requests.append(std::move(entry.request));
    }
    if (!requests.isEmpty())
        publish();
    return requests;
}

ClaudePendingRequestRegistry::Snapshot ClaudePendingRequestRegistry::pendingRequests() const {
    Snapshot requests;
    requests.reserve(m_pending.size());
    for (const Entry& entry : m_pending)
        requests.append(entry.request);
    return requests;
}

QUuid ClaudePendingRequestRegistry::subscribe(QObject* receiver, SnapshotCallback callback) {
    Q_ASSERT(QThread::currentThread() == thread());
    return m_subscribers.subscribe(receiver, std::move(callback), pendingRequests());
}

void ClaudePendingRequestRegistry::unsubscribe(const QUuid& subscriptionID) {
    Q_ASSERT(QThread::currentThread() == thread());
    m_subscribers.cancel(subscriptionID);
}

void ClaudePendingRequestRegistry::shutdown() {
    Q_ASSERT(QThread::currentThread() == thread());
    QMap<QString, Entry> pending;
    pending.swap(m_pending);
    for (Entry& entry : pending) {
        disarm(entry);
        entry.reply(ClaudePermissionRequest::fallbackBytes());
    }
    publish();
}

std::optional<ClaudePendingRequestRegistry::Entry>
ClaudePendingRequestRegistry::take(const QString& requestID) {
    const auto it = m_pending.find(requestID);
    if (it == m_pending.end())
        return std::nullopt;
    Entry entry = std::move(*it);
    m_pending.erase(it);
    disarm(entry);
    return entry;
}

void ClaudePendingRequestRegistry::disarm(Entry& entry) {
    if (!entry.timer)
        return;
    entry.timer->stop();
    // Possibly called from this very timer's timeout, so it must outlive the current call.
    entry.timer->deleteLater();
    entry.timer = nullptr;
}

void ClaudePendingRequestRegistry::expire(const QString& requestID, QTimer* timer) {
    // Only the timer of the entry now pending may expire it, never one left over from a replaced entry.
    const auto it = m_pending.constFind(requestID);
    if (it == m_pending.constEnd() || it->timer != timer)
        return;
    cancel(requestID);
}

void ClaudePendingRequestRegistry::publish() {
    m_subscribers.publish(pendingRequests());
}

} // namespace quorrel
