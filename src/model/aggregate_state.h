// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_session.h"

namespace quorrel {

// The one state that stands for all sessions: needsInput over error over working over idle. A working
// session that has gone quiet counts as idle.
AgentSessionState aggregateState(const QList<AgentSession>& sessions);

} // namespace quorrel
