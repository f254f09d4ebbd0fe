// SPDX-License-Identifier: MIT
#include "claude/claude_transcript_line.h"

#include "base/json_members.h"
#include "base/json_nesting.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace quorrel {

namespace {

using json = nlohmann::json;

// The closing bracket is left out so both the plain and the "for tool use" forms match as a
// prefix.
constexpr std::string_view marker = "[Request interrupted by user";

bool startsWithMarker(const json& value) {
    return value.is_string() && value.get_ref<const std::string&>().starts_with(marker);
}

// Content is either the text itself or an array of blocks; only a block of type "text" whose text
// starts with the marker counts, and non-object blocks are skipped.
bool holdsMarker(const json& content) {
    if (startsWithMarker(content))
        return true;
    if (!content.is_array())
        return false;
    for (const json& block : content) {
        if (!block.is_object())
            continue;
        const json* type = json_members::stringMember(block, "type");
        const json* text = json_members::presentMember(block, "text");
        if (type && type->get_ref<const std::string&>() == "text" && text && startsWithMarker(*text))
            return true;
    }
    return false;
}

} // namespace

ClaudeTranscriptLine::Kind ClaudeTranscriptLine::classify(QByteArrayView line) {
    // Most lines are assistant text and tool output, some of them large: only a line that holds the marker
    // at all is worth parsing.
    if (std::string_view(line.data(), size_t(line.size())).find(marker) == std::string_view::npos)
        return Kind::other;
    // The nesting check runs before the parse, so a line nested too deep is never handed to the
    // parser.
    if (!jsonNestingWithin(line))
        return Kind::other;
    // With exceptions off, malformed or cut-off JSON gives a discarded value, which is not an
    // object and so is other.
    const json root = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (!root.is_object())
        return Kind::other;
    const json* type = json_members::stringMember(root, "type");
    if (!type || type->get_ref<const std::string&>() != "user")
        return Kind::other;
    // Only a boolean true marks a sidechain; a missing, null or non-boolean isSidechain counts as
    // the session's own line.
    if (const json* sidechain = json_members::presentMember(root, "isSidechain");
        sidechain && sidechain->is_boolean() && sidechain->get<bool>())
        return Kind::other;
    const json* message = json_members::objectMember(root, "message");
    if (!message)
        return Kind::other;
    const json* content = json_members::presentMember(*message, "content");
    return content && holdsMarker(*content) ? Kind::interrupted : Kind::other;
}

} // namespace quorrel
