// SPDX-License-Identifier: MIT
#include "claude/claude_event_mapper.h"

#include "base/json_members.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace quorrel {

namespace {

using json = nlohmann::json;

using json_members::stringMember;
using json_members::text;

// A JSON number that is exactly a signed 32-bit integer (4242 or 4242.0). Anything else, such as a fraction
// or a value out of range, is no process id at all rather than a wrapped or rounded one.
std::optional<qint32> pidValue(const json& value) {
    // Both limits serve all three number kinds below; an unsigned number needs only the upper one.
    constexpr auto min = std::numeric_limits<qint32>::min();
    constexpr auto max = std::numeric_limits<qint32>::max();
    // Non-negative integers may be stored unsigned: 3000000000 is above 2147483647 and gives
    // nothing, while 4242 gives 4242.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(max))
            return std::nullopt;
        return qint32(number);
    }
    // Negative integers arrive here as signed 64-bit values, so both ends are checked: -5 is kept,
    // -3000000000 is refused.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < min || number > max)
            return std::nullopt;
        return qint32(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The negated range test also refuses NaN, for which every comparison is false; trunc then
        // refuses fractions, so 4242.5 gives nothing and 4242.0 gives 4242.
        if (!(number >= double(min) && number <= double(max)) || std::trunc(number) != number)
            return std::nullopt;
        return qint32(number);
    }
    return std::nullopt;
}

json parseBody(const QByteArray& body) {
    // Malformed input yields a discarded value instead of throwing; it is not an object, so
    // readHookPayload turns it into nothing.
    return json::parse(body.cbegin(), body.cend(), nullptr, /*allow_exceptions=*/false);
}

// The payload object with its two required strings, or nothing.
struct HookPayload {
    // A reference into the parsed document: the payload must not outlive the json it was read
    // from.
    const json& root;
    QString sessionID;
    std::string hookEventName;
};

std::optional<HookPayload> readHookPayload(const json& root) {
    if (!root.is_object())
        return std::nullopt;
    const json* sessionID = stringMember(root, "session_id");
    const json* hookEventName = stringMember(root, "hook_event_name");
    if (!sessionID || !hookEventName)
        return std::nullopt;
    return HookPayload{root, text(*sessionID), hookEventName->get_ref<const std::string&>()};
}

std::optional<AgentEventKind> kindFor(const HookPayload& payload) {
    const std::string& name = payload.hookEventName;
    if (name == "SessionStart")
        return AgentEventKind::sessionStarted;
    if (name == "UserPromptSubmit" || name == "PreToolUse" || name == "PostToolUse")
        return AgentEventKind::workStarted;
    // Only a boolean true is_interrupt stops the work; a missing key, false, or a string "true"
    // leave it in progress.
    if (name == "PostToolUseFailure") {
        const auto interrupt = payload.root.find("is_interrupt");
        const bool interrupted =
            interrupt != payload.root.end() && interrupt->is_boolean() && interrupt->get<bool>();
        return interrupted ? AgentEventKind::workStopped : AgentEventKind::workProgressed;
    }
    if (name == "Stop")
        return AgentEventKind::workStopped;
    if (name == "SessionEnd")
        return AgentEventKind::sessionEnded;
    return std::nullopt;
}

} // namespace

std::optional<AgentEvent> ClaudeEventMapper::map(const QByteArray& body) {
    // Relies on fromJson's default clock, so the event is stamped with systemNow.
    return fromJson(parseBody(body));
}

std::optional<AgentEvent> ClaudeEventMapper::fromJson(const json& root, const Clock& clock) {
    const std::optional<HookPayload> payload = readHookPayload(root);
    if (!payload)
        return std::nullopt;
    const std::optional<AgentEventKind> kind = kindFor(*payload);
    if (!kind)
        return std::nullopt;

    AgentEvent event = AgentEvent::make(AgentKind::claudeCode, payload->sessionID, *kind, clock);
    if (const json* cwd = stringMember(payload->root, "cwd"))
        event.cwd = text(*cwd);
    // A present pid is replaced by pidValue's result, so a fraction or an out-of-range number
    // gives an empty pid rather than a clipped one.
    if (const auto pid = payload->root.find("pid"); pid != payload->root.end())
        event.pid = pidValue(*pid);
    if (const json* title = stringMember(payload->root, "title"))
        event.title = text(*title);
    return event;
}

} // namespace quorrel
