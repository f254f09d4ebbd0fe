// SPDX-License-Identifier: MIT
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <optional>

namespace quorrel {

// One row of an enum's table of text forms. Each enum with a text form keeps one constexpr table of these,
// and both directions read it, so that a new value needs one new row and nothing else.
template <typename Enum> struct EnumText {
    Enum value;
    const char* text; // ASCII: the forms are identifiers and names
};

// The text of `value`; empty when the table has no row for it.
template <typename Enum, std::size_t N> QString textOf(const EnumText<Enum> (&table)[N], Enum value) {
    for (const EnumText<Enum>& row : table) {
        if (row.value == value)
            return QString(QLatin1String(row.text));
    }
    return {};
}

// The value whose text is exactly `text`.
template <typename Enum, std::size_t N>
std::optional<Enum> valueOfText(const EnumText<Enum> (&table)[N], QStringView text) {
    for (const EnumText<Enum>& row : table) {
        if (text == QLatin1String(row.text))
            return row.value;
    }
    return std::nullopt;
}

} // namespace quorrel
