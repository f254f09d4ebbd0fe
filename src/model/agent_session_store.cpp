// SPDX-License-Identifier: MIT
#include "model/agent_session_store.h"

#include <QThread>
#include <algorithm>
#include <vector>

namespace quorrel {

AgentSessionStore::AgentSessionStore(Clock clock, std::chrono::seconds seenRetention, QObject* parent)
    : QObject(parent), m_clock(std::move(clock)), m_seenRetention(seenRetention), m_subscribers(this) {}

AgentSessionStore::Snapshot AgentSessionStore::snapshot() const {
    // Sort on plain millisecond keys and copy each session once: comparing and moving QDateTime-carrying
    // sessions inside the sort costs far more.
    std::vector<std::pair<qint64, const AgentSession*>> order;
    order.reserve(size_t(m_sessions.size()));
    for (const AgentSession& session : m_sessions)
        order.emplace_back(session.updatedAt.toMSecsSinceEpoch(), &session);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Snapshot sessions;
    sessions.reserve(m_sessions.size());
    for (const auto& entry : order)
        sessions.append(*entry.second);
    return sessions;
}

QUuid AgentSessionStore::subscribe(QObject* receiver, SnapshotCallback callback) {
    Q_ASSERT(QThread::currentThread() == thread());
    return m_subscribers.subscribe(receiver, std::move(callback), snapshot());
}

void AgentSessionStore::unsubscribe(const QUuid& subscriptionID) {
    m_subscribers.cancel(subscriptionID);
}

void AgentSessionStore::apply(const AgentEvent& event) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_seen.insert(event.id, event.occurredAt))
        return;
    if (m_seen.size() > m_nextPruneAbove)
        pruneSeen();

    const QString key = sessionKey(event.agent, event.sessionID);
    auto existing = m_sessions.find(key);
    if (existing != m_sessions.end() && event.occurredAt < existing->updatedAt)
        return;

    if (event.kind == AgentEventKind::sessionEnded) {
        if (existing != m_sessions.end())
            m_sessions.erase(existing);
        publish();
        return;
    }

    AgentSession session;
    if (existing != m_sessions.end()) {
        session = *existing;
    } else {
        session.id = key;
        session.agent = event.agent;
        session.state = AgentSessionState::idle;
        session.cwd = event.cwd.value_or(QString());
        session.title = event.title.value_or(event.sessionID);
        session.pid = event.pid;
        session.updatedAt = event.occurredAt;
    }
    if (event.cwd)
        session.cwd = *event.cwd;
    if (event.title)
        session.title = *event.title;
    if (event.pid)
        session.pid = event.pid;
    session.quietSince = QDateTime();
    session.disconnectedSince = QDateTime();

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
        session.questions.clear();
        break;
    case AgentEventKind::failed:
        session.state = AgentSessionState::error;
        break;
    case AgentEventKind::sessionEnded:
        break; // handled above
    }
    session.updatedAt = event.occurredAt;
    m_sessions.insert(key, std::move(session));
    publish();
}

void AgentSessionStore::answer(const QString& questionID, AgentKind agent, const QString& sessionID) {
    Q_ASSERT(QThread::currentThread() == thread());
    const auto it = m_sessions.find(sessionKey(agent, sessionID));
    if (it == m_sessions.end())
        return;
    it->questions.removeIf([&](const AgentQuestion& question) { return question.id == questionID; });
    it->state = it->questions.isEmpty() ? AgentSessionState::working : AgentSessionState::needsInput;
    it->quietSince = QDateTime();
    it->updatedAt = m_clock();
    publish();
}

void AgentSessionStore::markQuiet(AgentKind agent, const QString& sessionID, const QDateTime& since) {
    Q_ASSERT(QThread::currentThread() == thread());
    const auto it = m_sessions.find(sessionKey(agent, sessionID));
    if (it == m_sessions.end() || it->state != AgentSessionState::working || it->quietSince == since)
        return;
    it->quietSince = since;
    publish();
}

void AgentSessionStore::clearQuiet(AgentKind agent, const QString& sessionID) {
    Q_ASSERT(QThread::currentThread() == thread());
    const auto it = m_sessions.find(sessionKey(agent, sessionID));
    if (it == m_sessions.end() || !it->quietSince.isValid())
        return;
    it->quietSince = QDateTime();
    publish();
}

void AgentSessionStore::markDisconnected(AgentKind agent, const QString& sessionID, const QDateTime& since) {
    Q_ASSERT(QThread::currentThread() == thread());
    const auto it = m_sessions.find(sessionKey(agent, sessionID));
    if (it == m_sessions.end() || it->disconnectedSince.isValid())
        return;
    it->disconnectedSince = since;
    publish();
}

void AgentSessionStore::publish() {
    m_subscribers.publish(snapshot());
}

void AgentSessionStore::pruneSeen() {
    const QDateTime cutoff = m_clock().addSecs(-m_seenRetention.count());
    m_seen.removeNotAfter(cutoff);
    m_nextPruneAbove = std::max(seenPruneThreshold, 2 * m_seen.size());
}

} // namespace quorrel
