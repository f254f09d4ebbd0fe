// SPDX-License-Identifier: MIT
#include "codex/jsonrpc_id.h"

#include <cstdint>
#include <limits>

namespace quorrel {

// A text id reads as 0 here, the same as the number 0, so callers tell the kinds apart with
// isNumber() first.
qint64 JSONRPCID::numberValue() const {
    const qint64* value = std::get_if<qint64>(&m_value);
    return value ? *value : 0;
}

QString JSONRPCID::stringValue() const {
    const QString* value = std::get_if<QString>(&m_value);
    return value ? *value : QString();
}

QString JSONRPCID::toText() const {
    if (const qint64* number = std::get_if<qint64>(&m_value))
        return QStringLiteral("n:") + QString::number(*number);
    // Once the integer case has returned, the variant can only hold a QString, so std::get cannot
    // throw.
    return QStringLiteral("s:") + std::get<QString>(m_value);
}

JSONValue JSONRPCID::toJson() const {
    if (const qint64* number = std::get_if<qint64>(&m_value))
        return JSONValue(static_cast<std::int64_t>(*number));
    return JSONValue(std::get<QString>(m_value).toStdString());
}

std::optional<JSONRPCID> JSONRPCID::fromJson(const JSONValue& value) {
    // Comes before is_number_integer(), which also holds for unsigned values; an unsigned above
    // the qint64 maximum, such as 2^63, would turn negative in the cast, so it is refused.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return JSONRPCID::number(static_cast<qint64>(unsignedValue));
    }
    if (value.is_number_integer())
        return JSONRPCID::number(value.get<std::int64_t>());
    if (value.is_string())
        return JSONRPCID::string(json_members::text(value));
    return std::nullopt;
}

} // namespace quorrel
