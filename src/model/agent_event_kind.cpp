// SPDX-License-Identifier: MIT
#include "model/agent_event_kind.h"

#include "base/enum_text.h"

namespace quorrel {
namespace {

// One row per kind. Its text is the JSON form and is also what decoding looks up, so changing a
// string changes both what is written and what is read.
constexpr EnumText<AgentEventKind> agentEventKindTexts[] = {
    {AgentEventKind::sessionStarted, "sessionStarted"},
    {AgentEventKind::workStarted, "workStarted"},
    {AgentEventKind::workProgressed, "workProgressed"},
    {AgentEventKind::inputRequested, "inputRequested"},
    {AgentEventKind::workStopped, "workStopped"},
    {AgentEventKind::sessionEnded, "sessionEnded"},
    {AgentEventKind::failed, "failed"},
};
// Fails the build when any kind lacks a row.
static_assert(hasRowForEveryValue(agentEventKindTexts));

} // namespace

QString toText(AgentEventKind kind) {
    return textOf(agentEventKindTexts, kind);
}

// Gives no value when the text matches no row's text.
std::optional<AgentEventKind> agentEventKindFromText(QStringView text) {
    return valueOfText(agentEventKindTexts, text);
}

} // namespace quorrel
