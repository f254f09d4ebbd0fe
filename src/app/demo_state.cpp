// SPDX-License-Identifier: MIT
#include "app/demo_state.h"

#include "app/demo_approvals.h"

#include "base/enum_text.h"
#include "claude/claude_pending_request_registry.h"
#include "model/agent_event.h"
#include "model/agent_session_store.h"

namespace quorrel {
namespace {

// Maps each state to its command-line word in both directions, through valueOfText and textOf. The
// static_assert below is checked at compile time, so a build that fails it stops.
constexpr EnumText<DemoState> demoStateTexts[] = {
    {DemoState::off, "off"},
    {DemoState::idle, "idle"},
    {DemoState::working, "working"},
    {DemoState::needsInput, "needsInput"},
    {DemoState::approvalBash, "approvalBash"},
    {DemoState::approvalWrite, "approvalWrite"},
    {DemoState::approvalEdit, "approvalEdit"},
    {DemoState::approvalWebFetch, "approvalWebFetch"},
    {DemoState::approvalPlan, "approvalPlan"},
    {DemoState::approvalMcp, "approvalMcp"},
    {DemoState::twoProjects, "twoProjects"},
};
static_assert(hasRowForEveryValue(demoStateTexts));

} // namespace

// Only the first "--demo-state" counts. Example: {"quorrel", "--demo-state"} has size 2 and `at`
// 1, so there is no word after it and the result is off. An unknown word also falls back to off.
DemoState demoStateFromArguments(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--demo-state"));
    if (at < 0 || at + 1 >= arguments.size())
        return DemoState::off;
    return valueOfText(demoStateTexts, arguments.at(at + 1)).value_or(DemoState::off);
}

// The table accepts "off", but it maps to nullopt here, in line with demoStateNames leaving it
// out: off is never named, only implied by no demo state.
std::optional<DemoState> demoStateFromText(QStringView text) {
    const std::optional<DemoState> state = valueOfText(demoStateTexts, text);
    return state == DemoState::off ? std::nullopt : state;
}

// Names come in table order.
QStringList demoStateNames() {
    QStringList names;
    for (const EnumText<DemoState>& row : demoStateTexts) {
        if (row.value != DemoState::off)
            names.append(QString(QLatin1String(row.text)));
    }
    return names;
}

// True for needsInput, every approval state and twoProjects.
bool demoAsks(DemoState state) {
    return state != DemoState::off && state != DemoState::idle && state != DemoState::working;
}

// An approval state takes the first question of its decoded request. QList::value(0) gives a
// default AgentQuestion if that list is empty. Every other state, off included, gets the
// needsInput question built below.
AgentQuestion demoQuestion(DemoState state) {
    if (std::optional<ClaudePermissionRequest> approval = demoApprovalRequest(state, demoSessionID))
        return approval->questions.value(0);
    AgentQuestion question;
    // Same id as the fallback request's requestID in demoPermissionRequest.
    question.id = QStringLiteral("demo:q");
    question.prompt = QStringLiteral("Which direction should Quorrel take?");
    question.allowsFreeText = true;
    question.isMultiSelect = false;
    question.choices = {
        AgentChoice{QStringLiteral("demo:a"), QStringLiteral("Continue"),
                    QStringLiteral("Proceed with the current plan"), QStringLiteral("continue")},
        AgentChoice{QStringLiteral("demo:b"), QStringLiteral("Pause"), QStringLiteral("Wait for more input"),
                    QStringLiteral("pause")},
    };
    return question;
}

// For a state with no approval payload, wraps demoQuestion(state) in a request of the demo
// session. That question is then always the needsInput one.
ClaudePermissionRequest demoPermissionRequest(DemoState state) {
    if (std::optional<ClaudePermissionRequest> approval = demoApprovalRequest(state, demoSessionID))
        return std::move(*approval);
    ClaudePermissionRequest request;
    request.sessionID = demoSessionID;
    request.requestID = QStringLiteral("demo:q");
    request.questions = {demoQuestion(state)};
    return request;
}

void seedDemo(DemoState state, AgentSessionStore& store, ClaudePendingRequestRegistry& registry,
              std::chrono::milliseconds requestTimeout) {
    // Off seeds nothing, not even the session.
    if (state == DemoState::off)
        return;
    AgentEvent started =
        AgentEvent::make(AgentKind::claudeCode, demoSessionID, AgentEventKind::sessionStarted);
    // twoProjects puts the first session in its own folder, not demoCwd, so the two sessions show
    // two different projects.
    started.cwd = state == DemoState::twoProjects ? QStringLiteral("/home/ada/webapp") : demoCwd;
    started.title = demoTitle;
    store.apply(started);
    if (state == DemoState::twoProjects) {
        AgentEvent second =
            AgentEvent::make(AgentKind::claudeCode, demoSecondSessionID, AgentEventKind::sessionStarted);
        second.cwd = QStringLiteral("/home/ada/api");
        // Marks the second session as running on another host; its request below copies this
        // origin.
        second.origin = Origin::remoteHost(demoSecondHost);
        store.apply(second);
        // Built from the same payload, then given its own session, request id and origin. That way
        // the registry holds two separate requests asking the same thing.
        ClaudePermissionRequest other = demoPermissionRequest(state);
        other.sessionID = demoSecondSessionID;
        other.requestID = QStringLiteral("demo:q2");
        other.origin = second.origin;
        // The first request keeps demoSessionID. The reply callbacks ignore their bytes.
        registry.registerAndWait(demoPermissionRequest(state), requestTimeout, [](const QByteArray&) {});
        registry.registerAndWait(std::move(other), requestTimeout, [](const QByteArray&) {});
    } else if (state == DemoState::working) {
        // Working adds only a workStarted event and no question; idle adds nothing past
        // sessionStarted.
        store.apply(AgentEvent::make(AgentKind::claudeCode, demoSessionID, AgentEventKind::workStarted));
    } else if (demoAsks(state)) {
        // Whatever ends the wait (an answer, a dismissal, the timeout, shutdown), nobody is waiting for it.
        registry.registerAndWait(demoPermissionRequest(state), requestTimeout, [](const QByteArray&) {});
    }
}

// Returns the state's word from the same table the parsers use.
QString toText(DemoState state) {
    return textOf(demoStateTexts, state);
}

} // namespace quorrel
