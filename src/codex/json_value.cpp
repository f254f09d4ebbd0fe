// SPDX-License-Identifier: MIT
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

const JSONValue& emptyJSONObject() {
    static const JSONValue empty = JSONValue::object();
    return empty;
}

} // namespace quorrel
