#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace quorrel::claude_json {

// The member `key` of a Claude Code payload object when it holds a string, else nullptr.
inline const nlohmann::json* stringMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return &*it;
}

inline QString text(const nlohmann::json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

} // namespace quorrel::claude_json
