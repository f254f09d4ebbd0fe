// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_kind.h"
#include "model/agent_question.h"
#include "model/ended_prompt.h"
#include "model/origin.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace quorrel {

class AgentSessionStore;

// The one place where an agent's requests waiting for the user meet its sessions, used by every agent's
// registry: a request that starts waiting puts its questions on its session (whose title stays its own),
// which then needs input; once the agent no longer asks (answered here, answered elsewhere, or declined on
// the user's behalf), they come off again. Which endings mean "no longer asks" is the agent's rule, decided
// by its registry. Without a store nothing happens. Used on the store's thread.
class SessionQuestionSync {
public:
    SessionQuestionSync(AgentSessionStore* store, AgentKind agent);

    void requestWaiting(const Origin& origin, const QString& sessionID, const QList<AgentQuestion>& questions,
                        std::optional<qint32> pid = std::nullopt) const;
    void requestSettled(const Origin& origin, const QString& sessionID,
                        const QList<AgentQuestion>& questions) const;
    // The session's folder and title as they stand now (empty without a store or session).
    PromptSessionContext context(const Origin& origin, const QString& sessionID) const;
    // The store's clock (the system's without a store).
    QDateTime now() const;

private:
    AgentSessionStore* m_store;
    AgentKind m_agent;
};

} // namespace quorrel
