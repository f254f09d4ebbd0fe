// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_session.h"

#include <QList>
#include <QString>
#include <optional>

namespace quorrel {

// One session before and after one change of the store: what a follower of transitions needs, without a
// copy of every other session.
struct AgentSessionChange {
    QString id;                         // the session key
    std::optional<AgentSession> before; // absent: the session is new
    std::optional<AgentSession> after;  // absent: the session is gone

    friend bool operator==(const AgentSessionChange&, const AgentSessionChange&) = default;
};

using AgentSessionChanges = QList<AgentSessionChange>;

} // namespace quorrel
