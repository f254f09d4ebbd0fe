// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// Reading members of received JSON objects (hook payloads, JSON-RPC frames, stored events). A member counts
// only when it exists and has the expected kind; one of another kind reads like a missing one. A value that
// is not an object has no members.
namespace quorrel::json_members {

using json = nlohmann::json;

// The member `key`, null included, or nullptr.
inline const json* presentMember(const json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The member `key` unless it is absent or null.
inline const json* nonNullMember(const json& object, const char* key) {
    const json* value = presentMember(object, key);
    return value && !value->is_null() ? value : nullptr;
}

// The member `key` when it holds a string, else nullptr.
inline const json* stringMember(const json& object, const char* key) {
    const json* value = presentMember(object, key);
    return value && value->is_string() ? value : nullptr;
}

inline const json* objectMember(const json& object, const char* key) {
    const json* value = presentMember(object, key);
    return value && value->is_object() ? value : nullptr;
}

inline const json* arrayMember(const json& object, const char* key) {
    const json* value = presentMember(object, key);
    return value && value->is_array() ? value : nullptr;
}

// The text of a JSON string (which must be one).
inline QString text(const json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

inline std::optional<QString> textMember(const json& object, const char* key) {
    const json* value = stringMember(object, key);
    return value ? std::optional<QString>(text(*value)) : std::nullopt;
}

inline std::optional<bool> boolMember(const json& object, const char* key) {
    const json* value = presentMember(object, key);
    return value && value->is_boolean() ? std::optional<bool>(value->get<bool>()) : std::nullopt;
}

} // namespace quorrel::json_members
