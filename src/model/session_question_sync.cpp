// SPDX-License-Identifier: MIT
#include "model/session_question_sync.h"

#include "model/agent_event.h"
#include "model/agent_session_store.h"

namespace quorrel {

SessionQuestionSync::SessionQuestionSync(AgentSessionStore* store, AgentKind agent)
    : m_store(store), m_agent(agent) {}

void SessionQuestionSync::requestWaiting(const Origin& origin, const QString& sessionID,
                                         const QList<AgentQuestion>& questions,
                                         std::optional<qint32> pid) const {
    if (!m_store)
        return;
    // The clock reads the store's own time, so every event is stamped on the clock the store
    // keeps; the lambda copies the store pointer rather than capturing this.
    const Clock storeClock = [store = m_store] { return store->now(); };
    // Each question becomes its own inputRequested event, applied one by one; an empty list
    // applies nothing.
    for (const AgentQuestion& question : questions) {
        AgentEvent event = AgentEvent::make(m_agent, sessionID, AgentEventKind::inputRequested, storeClock);
        event.question = question;
        event.pid = pid;
        event.origin = origin;
        m_store->apply(event);
    }
}

void SessionQuestionSync::requestSettled(const Origin& origin, const QString& sessionID,
                                         const QList<AgentQuestion>& questions) const {
    if (!m_store)
        return;
    // The store is told per question id, with the same agent, session and origin the questions
    // were put on under.
    for (const AgentQuestion& question : questions)
        m_store->answer(question.id, m_agent, sessionID, origin);
}

PromptSessionContext SessionQuestionSync::context(const Origin& origin, const QString& sessionID) const {
    if (!m_store)
        return {};
    // The key joins agent, session id and origin, so the same session id from another origin is
    // another session.
    const AgentSession* session = m_store->find(sessionKey(m_agent, sessionID, origin));
    return session ? PromptSessionContext{session->cwd, session->title} : PromptSessionContext{};
}

QDateTime SessionQuestionSync::now() const {
    return m_store ? m_store->now() : systemNow();
}

} // namespace quorrel
