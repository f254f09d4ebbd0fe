#include "codex/codex_pending_request_registry.h"

#include "base/enum_text.h"

#include <QTimer>
#include <algorithm>
#include <limits>

namespace quorrel {

namespace {

int timerInterval(std::chrono::milliseconds timeout) {
    const auto count =
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, std::numeric_limits<int>::max());
    return static_cast<int>(count);
}

void discardTimer(QTimer* timer) {
    if (!timer)
        return;
    timer->stop();
    // finish() can run from this timer's own timeout signal, so it must outlive the current call.
    timer->deleteLater();
}

} // namespace

CodexPendingRequestRegistry::CodexPendingRequestRegistry(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_timeout(timeout), m_subscribers(this) {}

CodexPendingRequestRegistry::~CodexPendingRequestRegistry() = default;

void CodexPendingRequestRegistry::registerAndWait(CodexPendingRequest request, Reply reply) {
    registerAndWait(std::move(request), m_timeout, std::move(reply));
}

void CodexPendingRequestRegistry::registerAndWait(CodexPendingRequest request,
                                                  std::chrono::milliseconds timeout, Reply reply) {
    const QString key = request.requestID();
    // The earlier waiter ends without a publication of its own: the one below covers both changes.
    finish(key, Outcome{Ending::replaced, std::nullopt}, /*publishAfter=*/false);

    const quint64 generation = ++m_nextGeneration;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(timerInterval(timeout));
    connect(timer, &QTimer::timeout, this, [this, key, generation] {
        const auto it = m_pending.constFind(key);
        if (it != m_pending.cend() && it->generation == generation)
            finish(key, Outcome{Ending::timedOut, std::nullopt});
    });

    m_pending.insert(key, Entry{std::move(request), std::move(reply), timer, generation});
    timer->start();
    publish();
}

bool CodexPendingRequestRegistry::resolve(const QString& requestID, const AnswerMap& answers) {
    return finish(requestID, Outcome{Ending::answered, answers});
}

void CodexPendingRequestRegistry::cancel(const QString& requestID) {
    finish(requestID, Outcome{Ending::cancelled, std::nullopt});
}

std::optional<CodexPendingRequest> CodexPendingRequestRegistry::withdraw(const QString& requestID) {
    const auto it = m_pending.constFind(requestID);
    if (it == m_pending.cend())
        return std::nullopt;
    CodexPendingRequest request = it->request;
    finish(requestID, Outcome{Ending::withdrawn, std::nullopt});
    return request;
}

void CodexPendingRequestRegistry::shutdown() {
    QHash<QString, Entry> taken;
    taken.swap(m_pending);
    QStringList keys = taken.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString& key : std::as_const(keys)) {
        Entry& entry = taken[key];
        discardTimer(entry.timer);
        if (entry.reply)
            entry.reply(Outcome{Ending::shutDown, std::nullopt});
    }
    publish();
}

CodexPendingRequestRegistry::Snapshot CodexPendingRequestRegistry::pendingRequests() const {
    QStringList keys = m_pending.keys();
    std::sort(keys.begin(), keys.end());
    Snapshot list;
    list.reserve(keys.size());
    for (const QString& key : std::as_const(keys))
        list.append(m_pending.value(key).request);
    return list;
}

QUuid CodexPendingRequestRegistry::subscribe(QObject* receiver, SnapshotCallback callback) {
    return m_subscribers.subscribe(receiver, std::move(callback), pendingRequests());
}

void CodexPendingRequestRegistry::unsubscribe(const QUuid& subscriptionID) {
    m_subscribers.cancel(subscriptionID);
}

bool CodexPendingRequestRegistry::finish(const QString& requestID, Outcome outcome, bool publishAfter) {
    const auto it = m_pending.find(requestID);
    if (it == m_pending.end())
        return false;
    Entry entry = std::move(*it);
    m_pending.erase(it);
    discardTimer(entry.timer);
    if (entry.reply)
        entry.reply(outcome);
    if (publishAfter)
        publish();
    return true;
}

void CodexPendingRequestRegistry::publish() {
    if (m_subscribers.size() == 0)
        return;
    m_subscribers.publish(pendingRequests());
}

QString toText(CodexPendingRequestRegistry::Ending ending) {
    using Ending = CodexPendingRequestRegistry::Ending;
    static constexpr EnumText<Ending> endingTexts[] = {
        {Ending::answered, "answered"}, {Ending::timedOut, "timedOut"}, {Ending::cancelled, "cancelled"},
        {Ending::replaced, "replaced"}, {Ending::shutDown, "shutDown"}, {Ending::withdrawn, "withdrawn"},
    };
    return textOf(endingTexts, ending);
}

} // namespace quorrel
