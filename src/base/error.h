// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <utility>
#include <variant>

namespace quorrel {

// A failure reported to a caller: a code for programs (an errno value, or one of the codes below) and a
// description for people that names what failed and why, e.g. "cannot open /x/bridge.token: Permission
// denied".
struct Error {
    enum Code : int {
        // Positive codes are errno values.
        fileReadNoPermission = -1,
        fileReadCorruptFile = -2,
        fileWriteUnknown = -3,
        invalidData = -4,
        notRunning = -5,
        other = -100,
    };

    int code = other;
    QString description;

    static Error fromErrno(int errnoValue, const QString& what);

    friend bool operator==(const Error&, const Error&) = default;
};

// A value or the Error that prevented it.
template <typename T> class Result {
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    const Error& error() const { return std::get<1>(m_data); }

private:
    std::variant<T, Error> m_data;
};

// Success without a value, or an Error.
template <> class Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};

} // namespace quorrel
