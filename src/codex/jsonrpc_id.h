// SPDX-License-Identifier: MIT
#pragma once

#include "codex/json_value.h"

#include <QString>
#include <optional>
#include <variant>

namespace quorrel {

// A JSON-RPC request id: a 64-bit integer or a text. The two kinds never compare equal, so the text "7" and
// the number 7 are different ids. 0 is a valid id (the Codex app-server counts its request ids from 0).
class JSONRPCID {
public:
    JSONRPCID() = default; // the number 0
    static JSONRPCID number(qint64 value) { return JSONRPCID(value); }
    static JSONRPCID string(QString value) { return JSONRPCID(std::move(value)); }

    bool isNumber() const { return std::holds_alternative<qint64>(m_value); }
    bool isString() const { return std::holds_alternative<QString>(m_value); }
    // Only meaningful for the matching kind; the other kind gives 0 / an empty text.
    qint64 numberValue() const;
    QString stringValue() const;

    // The key this id is known by outside the JSON-RPC layer: "n:" and the decimal integer, or "s:" and the
    // text ("n:12" for the number 12, "s:12" for the text "12").
    QString toText() const;

    // A number is written as a JSON integer, a text as a JSON string.
    JSONValue toJson() const;

    // An integral JSON number within the 64-bit signed range gives a number id, a JSON string a text id.
    // Anything else (a fraction such as 7.5 or 7.0, an integer out of range, null, bool, object, array) is
    // not an id.
    static std::optional<JSONRPCID> fromJson(const JSONValue& value);

    friend bool operator==(const JSONRPCID&, const JSONRPCID&) = default;

private:
    explicit JSONRPCID(qint64 value) : m_value(value) {}
    explicit JSONRPCID(QString value) : m_value(std::move(value)) {}

    std::variant<qint64, QString> m_value{qint64(0)};
};

} // namespace quorrel
