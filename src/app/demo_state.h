// SPDX-License-Identifier: MIT
#pragma once

#include "claude/claude_permission_request.h"
#include "model/agent_question.h"

#include <QStringList>
#include <chrono>

namespace quorrel {

class AgentSessionStore;
class ClaudePendingRequestRegistry;

// The state demo mode shows; `off` is a normal start with every service.
enum class DemoState { off, idle, working, needsInput };

// From the whole command line, program path first: the word after the first "--demo-state" ("idle",
// "working" or "needsInput", exact case); anything else, a missing word or no such option is `off`.
DemoState demoStateFromArguments(const QStringList& arguments);

QString toText(DemoState state);

// The made-up session and question demo mode shows.
inline const QString demoSessionID = QStringLiteral("demo");
inline const QString demoCwd = QStringLiteral("/tmp/demo");
inline const QString demoTitle = QStringLiteral("Demo session");
AgentQuestion demoQuestion();
ClaudePermissionRequest demoPermissionRequest();

// Puts the made-up session of `state` into the store and, for needsInput, its question into the registry,
// where it waits at most `requestTimeout`. Runs on the services thread; `off` adds nothing.
void seedDemo(DemoState state, AgentSessionStore& store, ClaudePendingRequestRegistry& registry,
              std::chrono::milliseconds requestTimeout);

} // namespace quorrel
