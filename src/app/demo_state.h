// SPDX-License-Identifier: MIT
#pragma once

#include "claude/claude_permission_request.h"
#include "model/agent_question.h"

#include <QStringList>
#include <chrono>
#include <optional>

namespace quorrel {

class AgentSessionStore;
class ClaudePendingRequestRegistry;

// The state demo mode shows; `off` is a normal start with every service. needsInput asks a question with
// choices and free text; each approval state asks to allow one kind of tool use; twoProjects shows how two
// sessions asking the same thing read apart.
enum class DemoState {
    off,
    idle,
    working,
    needsInput,
    approvalBash,
    approvalWrite,
    approvalEdit,
    approvalWebFetch,
    approvalPlan,
    approvalMcp,
    twoProjects, // two sessions in two projects, one of them on another host, both asking to run `make build`
};

// From the whole command line, program path first: the word after the first "--demo-state" (one of
// demoStateNames(), exact case); anything else, a missing word or no such option is `off`.
DemoState demoStateFromArguments(const QStringList& arguments);

QString toText(DemoState state);
// The state named by one of demoStateNames(), exact case.
std::optional<DemoState> demoStateFromText(QStringView text);
// Every state's word on the command line, `off` left out.
QStringList demoStateNames();
// Whether the state waits on a question of the demo session.
bool demoAsks(DemoState state);

// The made-up session and question demo mode shows.
inline const QString demoSessionID = QStringLiteral("demo");
inline const QString demoCwd = QStringLiteral("/tmp/demo");
inline const QString demoTitle = QStringLiteral("Demo session");
// twoProjects' second session, on another host.
inline const QString demoSecondSessionID = QStringLiteral("demo-2");
inline const QString demoSecondHost = QStringLiteral("devbox");
// The question of needsInput, or of an approval state.
AgentQuestion demoQuestion(DemoState state = DemoState::needsInput);
ClaudePermissionRequest demoPermissionRequest(DemoState state = DemoState::needsInput);

// Puts the made-up session of `state` into the store and, for a state that asks, its question into the
// registry, where it waits at most `requestTimeout`. Runs on the services thread; `off` adds nothing.
void seedDemo(DemoState state, AgentSessionStore& store, ClaudePendingRequestRegistry& registry,
              std::chrono::milliseconds requestTimeout);

} // namespace quorrel
