// SPDX-License-Identifier: MIT
#pragma once

namespace quorrel::hook_sender {

// A value or nothing, in the manner of std::optional, for the small copyable values the sender passes around.
template <typename T> class Maybe {
public:
    constexpr Maybe() = default;
    constexpr Maybe(const T& value) : m_value(value), m_has(true) {}

    constexpr explicit operator bool() const { return m_has; }
    constexpr const T& operator*() const { return m_value; }
    constexpr const T* operator->() const { return &m_value; }

private:
    T m_value{};
    bool m_has = false;
};

} // namespace quorrel::hook_sender
