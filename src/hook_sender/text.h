// SPDX-License-Identifier: MIT
#pragma once

#include <stddef.h>
#include <string.h>

namespace quorrel::hook_sender {

// A read-only run of bytes that someone else owns, in the manner of std::string_view. The sender is built
// without the C++ standard library (see CMakeLists.txt), so it brings the few pieces it needs.
class Text {
public:
    static constexpr size_t npos = size_t(-1);

    constexpr Text() = default;
    constexpr Text(const char* data, size_t size) : m_data(data), m_size(size) {}
    constexpr Text(const char* cString) : m_data(cString), m_size(__builtin_strlen(cString)) {}

    constexpr const char* data() const { return m_data; }
    constexpr size_t size() const { return m_size; }
    constexpr bool empty() const { return m_size == 0; }
    constexpr char operator[](size_t at) const { return m_data[at]; }
    constexpr char front() const { return m_data[0]; }
    constexpr char back() const { return m_data[m_size - 1]; }
    constexpr const char* begin() const { return m_data; }
    constexpr const char* end() const { return m_data + m_size; }

    // Where `c` (or `text`) first occurs at or after `from`; npos when it does not.
    size_t find(char c, size_t from = 0) const {
        if (from >= m_size)
            return npos;
        const void* found = memchr(m_data + from, c, m_size - from);
        return found ? size_t(static_cast<const char*>(found) - m_data) : npos;
    }
    size_t find(Text text, size_t from = 0) const {
        if (text.m_size == 0)
            return from <= m_size ? from : npos;
        for (size_t at = find(text.front(), from); at != npos && at + text.m_size <= m_size;
             at = find(text.front(), at + 1)) {
            if (memcmp(m_data + at, text.m_data, text.m_size) == 0)
                return at;
        }
        return npos;
    }

    // At most `count` bytes from `at`; past the end is empty.
    constexpr Text sub(size_t at, size_t count = npos) const {
        if (at > m_size)
            at = m_size;
        if (count > m_size - at)
            count = m_size - at;
        return Text(m_data + at, count);
    }
    constexpr void dropFront(size_t count) { *this = sub(count); }
    constexpr void dropBack(size_t count) { m_size -= count < m_size ? count : m_size; }
    bool startsWith(Text text) const { return m_size >= text.m_size && sub(0, text.m_size) == text; }
    bool endsWith(Text text) const { return m_size >= text.m_size && sub(m_size - text.m_size) == text; }

    friend bool operator==(Text a, Text b) {
        return a.m_size == b.m_size && (a.m_size == 0 || memcmp(a.m_data, b.m_data, a.m_size) == 0);
    }

private:
    const char* m_data = "";
    size_t m_size = 0;
};

} // namespace quorrel::hook_sender
