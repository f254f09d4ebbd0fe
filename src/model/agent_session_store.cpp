// SPDX-License-Identifier: MIT
#include "model/agent_session_store.h"

#include <QStringList>
#include <QThread>
#include <algorithm>
#include <vector>

namespace quorrel {

// Each subscriber list gets a function that describes the current state: a snapshot for snapshot
// subscribers, and every session as new for change subscribers.
AgentSessionStore::AgentSessionStore(Clock clock, std::chrono::seconds seenRetention, QObject* parent)
    : QObject(parent), m_clock(std::move(clock)), m_seenRetention(seenRetention),
      m_subscribers(this, [this] { return snapshot(); }),
      m_changeSubscribers(this, [this] { return everySessionAsNew(); }) {}

AgentSessionStore::Snapshot AgentSessionStore::snapshot() const {
    // Sort on plain millisecond keys and copy each session once: comparing and moving QDateTime-carrying
    // sessions inside the sort costs far more.
    std::vector<std::pair<qint64, const AgentSession*>> order;
    order.reserve(size_t(m_sessions.size()));
    for (const AgentSession& session : m_sessions)
        order.emplace_back(session.updatedAt.toMSecsSinceEpoch(), &session);
    // Newest updatedAt first. Sessions with equal times come in no fixed order.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Snapshot sessions;
    sessions.reserve(m_sessions.size());
    for (const auto& entry : order)
        sessions.append(*entry.second);
    return sessions;
}

AgentSessionChanges AgentSessionStore::everySessionAsNew() const {
    AgentSessionChanges changes;
    changes.reserve(m_sessions.size());
    for (const AgentSession& session : snapshot())
        changes.append(AgentSessionChange{session.id, std::nullopt, session});
    return changes;
}

QUuid AgentSessionStore::subscribe(QObject* receiver, SnapshotCallback callback, SnapshotDelivery delivery) {
    // Every public change must run on the store's thread. Only this assert checks it, and only in
    // debug builds.
    Q_ASSERT(QThread::currentThread() == thread());
    return m_subscribers.subscribe(receiver, std::move(callback), delivery);
}

QUuid AgentSessionStore::subscribeChanges(QObject* receiver, ChangeCallback callback) {
    Q_ASSERT(QThread::currentThread() == thread());
    return m_changeSubscribers.subscribe(receiver, std::move(callback), SnapshotDelivery::every);
}

void AgentSessionStore::unsubscribe(const QUuid& subscriptionID) {
    // The id is tried on both lists, so one call ends either kind of subscription.
    m_subscribers.cancel(subscriptionID);
    m_changeSubscribers.cancel(subscriptionID);
}

void AgentSessionStore::apply(const AgentEvent& event) {
    Q_ASSERT(QThread::currentThread() == thread());
    // A repeated event id is dropped. The seen set keeps each event's occurredAt, which
    // pruneSeen() uses.
    if (!m_seen.insert(event.id, event.occurredAt))
        return;
    // Pruning runs only past a moving limit, not on every event.
    if (m_seen.size() > m_nextPruneAbove)
        pruneSeen();

    const QString key = sessionKey(event.agent, event.sessionID, event.origin);
    auto existing = m_sessions.find(key);
    // Events older than the session's last update are dropped; an equal time is still applied.
    // E.g. a workStarted stamped 10:00:05 that arrives after a workStopped of 10:00:07 changes
    // nothing.
    if (existing != m_sessions.end() && event.occurredAt < existing->updatedAt)
        return;

    // The end removes the session. Ending an unknown session still notifies snapshot subscribers,
    // while publish() skips change subscribers.
    if (event.kind == AgentEventKind::sessionEnded) {
        std::optional<AgentSession> before;
        if (existing != m_sessions.end()) {
            before = std::move(*existing);
            m_sessions.erase(existing);
        }
        publish(key, std::move(before));
        return;
    }

    AgentSession session;
    // Work on a copy, so the stored session stays unchanged until the swap below and can serve as
    // the before value.
    if (existing != m_sessions.end()) {
        session = *existing;
    } else {
        session.id = key;
        session.agent = event.agent;
        session.origin = event.origin;
        session.state = AgentSessionState::idle;
        session.cwd = event.cwd.value_or(QString());
        session.title = event.title.value_or(QString());
        session.pid = event.pid;
        session.updatedAt = event.occurredAt;
    }
    // Optional fields missing from the event keep their old values. The terminal is replaced only
    // when the event names one.
    if (event.cwd)
        session.cwd = *event.cwd;
    if (event.title)
        session.title = *event.title;
    if (event.pid)
        session.pid = event.pid;
    if (!event.terminal.empty())
        session.terminal = event.terminal;
    // Any event is a sign of life, so all three marks are cleared.
    session.quietSince = QDateTime();
    session.disconnectedSince = QDateTime();
    session.restoredAt = QDateTime();

    switch (event.kind) {
    case AgentEventKind::sessionStarted:
        session.state = AgentSessionState::idle;
        break;
    case AgentEventKind::workStarted:
    case AgentEventKind::workProgressed:
        session.state = AgentSessionState::working;
        break;
    case AgentEventKind::inputRequested: {
        session.state = AgentSessionState::needsInput;
        if (event.question) {
            const QString& questionID = event.question->id;
            // A question asked again with a known id is not added twice. An inputRequested with no
            // question still sets needsInput.
            const bool known =
                std::any_of(session.questions.cbegin(), session.questions.cend(),
                            [&](const AgentQuestion& question) { return question.id == questionID; });
            if (!known)
                session.questions.append(*event.question);
        }
        break;
    }
    case AgentEventKind::workStopped:
        session.state = AgentSessionState::idle;
        // Stopping drops every open question, whereas failed keeps them.
        session.questions.clear();
        break;
    case AgentEventKind::failed:
        session.state = AgentSessionState::error;
        break;
    case AgentEventKind::sessionEnded:
        break; // handled above
    }
    // Set after the switch, from the event's time, never from the clock.
    session.updatedAt = event.occurredAt;
    std::optional<AgentSession> before;
    if (existing != m_sessions.end()) {
        // The old value moves into before, and its slot is then reused for the new session.
        before = std::move(*existing);
        *existing = std::move(session);
    } else {
        m_sessions.insert(key, std::move(session));
    }
    publish(key, std::move(before));
}

void AgentSessionStore::answer(const QString& questionID, AgentKind agent, const QString& sessionID,
                               const Origin& origin) {
    Q_ASSERT(QThread::currentThread() == thread());
    const auto it = m_sessions.find(sessionKey(agent, sessionID, origin));
    if (it == m_sessions.end())
        return;
    AgentSession before = *it;
    // An unknown question id removes nothing, but the state, quietSince and updatedAt still
    // change, and a change is published.
    it->questions.removeIf([&](const AgentQuestion& question) { return question.id == questionID; });
    // The session becomes working once no question is left, whatever state it was in before.
    it->state = it->questions.isEmpty() ? AgentSessionState::working : AgentSessionState::needsInput;
    it->quietSince = QDateTime();
    // Stamped with the store's clock, since an answer has no event time. apply() then drops a
    // later-arriving event that is older than this.
    it->updatedAt = m_clock();
    publish(it.key(), std::move(before));
}

void AgentSessionStore::markQuiet(AgentKind agent, const QString& sessionID, const QDateTime& since) {
    Q_ASSERT(QThread::currentThread() == thread());
    // The key is built with the default origin, so only sessions of this machine are found. The
    // same holds in clearQuiet().
    const auto it = m_sessions.find(sessionKey(agent, sessionID));
    // Only working sessions turn quiet, and marking the same time again publishes nothing.
    if (it == m_sessions.end() || it->state != AgentSessionState::working || it->quietSince == since)
        return;
    AgentSession before = *it;
    it->quietSince = since;
    publish(it.key(), std::move(before));
}

void AgentSessionStore::clearQuiet(AgentKind agent, const QString& sessionID) {
    Q_ASSERT(QThread::currentThread() == thread());
    const auto it = m_sessions.find(sessionKey(agent, sessionID));
    if (it == m_sessions.end() || !it->quietSince.isValid())
        return;
    AgentSession before = *it;
    it->quietSince = QDateTime();
    publish(it.key(), std::move(before));
}

void AgentSessionStore::markDisconnected(AgentKind agent, const QString& sessionID, const QDateTime& since,
                                         const Origin& origin) {
    Q_ASSERT(QThread::currentThread() == thread());
    const auto it = m_sessions.find(sessionKey(agent, sessionID, origin));
    // Already disconnected: the first time is kept.
    if (it == m_sessions.end() || it->disconnectedSince.isValid())
        return;
    AgentSession before = *it;
    it->disconnectedSince = since;
    publish(it.key(), std::move(before));
}

void AgentSessionStore::markDisconnected(const Origin& origin, const QDateTime& since) {
    Q_ASSERT(QThread::currentThread() == thread());
    QStringList marked;
    // Keys are gathered first, so no publish runs while the hash is being walked.
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (it->origin == origin && !it->disconnectedSince.isValid())
            marked.append(it.key());
    }
    // Each change is published on its own, after the session has changed.
    for (const QString& key : std::as_const(marked)) {
        const auto it = m_sessions.find(key);
        AgentSession before = *it;
        it->disconnectedSince = since;
        publish(key, std::move(before));
    }
}

bool AgentSessionStore::restore(AgentSession session, const QDateTime& restoredAt) {
    Q_ASSERT(QThread::currentThread() == thread());
    // Refused for an empty id, a key already present (the live session wins), or an ended session.
    // E.g. restoring a key that apply() has already created returns false.
    if (session.id.isEmpty() || m_sessions.contains(session.id) || session.state == AgentSessionState::ended)
        return false;
    // Questions and the quiet and disconnected marks are not carried over. restoredAt marks the
    // session until its first event.
    session.questions.clear();
    session.quietSince = QDateTime();
    session.disconnectedSince = QDateTime();
    session.restoredAt = restoredAt;
    const QString key = session.id;
    m_sessions.insert(key, std::move(session));
    publish(key, std::nullopt);
    return true;
}

void AgentSessionStore::publish(const QString& key, std::optional<AgentSession> before) {
    // Snapshot subscribers are told on every publish, and first. Without change subscribers, no
    // session copies are made.
    m_subscribers.publish();
    if (m_changeSubscribers.size() == 0)
        return;
    const auto it = m_sessions.constFind(key);
    std::optional<AgentSession> after;
    if (it != m_sessions.cend())
        after = *it;
    if (!before && !after)
        return; // the end of a session never seen
    m_changeSubscribers.publish(
        AgentSessionChanges{AgentSessionChange{key, std::move(before), std::move(after)}});
}

void AgentSessionStore::pruneSeen() {
    // Forgets ids whose event time is at or before now minus the retention.
    const QDateTime cutoff = m_clock().addSecs(-m_seenRetention.count());
    m_seen.removeNotAfter(cutoff);
    // The next prune waits until the set doubles or reaches seenPruneThreshold. E.g. 3,000 ids
    // left gives a limit of 6,000 if that is larger, so pruning work stays in proportion to
    // inserts.
    m_nextPruneAbove = std::max(seenPruneThreshold, 2 * m_seen.size());
}

} // namespace quorrel
