#include "codex/json_value.h"

#include "base/json_nesting.h"

#include <QByteArray>

namespace quorrel {

std::optional<JSONValue> parseJSONValue(const QByteArray& bytes) {
    // A value nested deeper than this could exhaust the stack when it is copied or printed.
    if (!jsonNestingWithin(bytes))
        return std::nullopt;
    JSONValue value = JSONValue::parse(bytes.cbegin(), bytes.cend(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

QByteArray encodeJSONValue(const JSONValue& value) {
    const std::string text = value.dump(-1, ' ', false, JSONValue::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

const JSONValue* presentMember(const JSONValue& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

std::optional<QString> textMember(const JSONValue& object, const char* key) {
    const JSONValue* value = presentMember(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<bool> boolMember(const JSONValue& object, const char* key) {
    const JSONValue* value = presentMember(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

const JSONValue* objectMember(const JSONValue& object, const char* key) {
    const JSONValue* value = presentMember(object, key);
    return value && value->is_object() ? value : nullptr;
}

const JSONValue* arrayMember(const JSONValue& object, const char* key) {
    const JSONValue* value = presentMember(object, key);
    return value && value->is_array() ? value : nullptr;
}

const JSONValue& emptyJSONObject() {
    static const JSONValue empty = JSONValue::object();
    return empty;
}

} // namespace quorrel
