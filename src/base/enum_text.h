// SPDX-License-Identifier: MIT
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace quorrel {

// One row of an enum's table of text forms. Each enum with a text form keeps one constexpr table of these,
// and both directions read it, so that a new value needs one new row and nothing else. A static_assert with
// hasRowForEveryValue beside each table makes a missing row a build error.
template <typename Enum> struct EnumText {
    Enum value;
    const char* text; // ASCII: the forms are identifiers and names
};

namespace enum_text_detail {

// The compiler's own spelling of the template argument: a named value reads "...::name", any other
// "(Type)3" (GCC and Clang alike). Counting the named values this way lets a table be checked against the
// enum itself, so that a value added to the enum without a row stops the build.
template <auto Value> consteval std::string_view signature() {
    return __PRETTY_FUNCTION__;
}

template <auto Value> consteval bool isNamed() {
    const std::string_view text = signature<Value>();
    const std::size_t start = text.find("Value = ");
    const std::size_t end = text.find_first_of("];", start);
    std::size_t digits = end;
    while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9')
        --digits;
    // Digits right after a cast (or its minus sign) are a bare number; a name may end in digits too.
    return digits == end || (text[digits - 1] != ')' && text[digits - 1] != '-');
}

template <typename Enum, int... Values>
consteval std::size_t countNamed(std::integer_sequence<int, Values...>) {
    std::size_t count = 0;
    bool gap = false;
    // The values from 0 up, as long as each is named: the enums with tables number theirs from 0.
    ((gap = gap || !isNamed<static_cast<Enum>(Values)>(), count += gap ? 0 : 1), ...);
    return count;
}

} // namespace enum_text_detail

// How many values `Enum` names, counted from 0 (up to 64).
template <typename Enum> consteval std::size_t enumValueCount() {
    return enum_text_detail::countNamed<Enum>(std::make_integer_sequence<int, 64>());
}

// Whether `table` holds one row for each value of its enum, in the enum's order. Each table is checked with
// it where it is defined: static_assert(hasRowForEveryValue(table)).
template <typename Enum, std::size_t N> consteval bool hasRowForEveryValue(const EnumText<Enum> (&table)[N]) {
    if (N != enumValueCount<Enum>())
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].value != static_cast<Enum>(i))
            return false;
    }
    return true;
}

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
