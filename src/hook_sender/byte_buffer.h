// SPDX-License-Identifier: MIT
#pragma once

#include "hook_sender/text.h"

namespace quorrel::hook_sender {

// Bytes the sender collects (a payload, a request, an answer), on the heap and grown as needed. When memory
// runs out the buffer is marked failed and keeps what it had: the caller gives up on it.
class ByteBuffer {
public:
    ByteBuffer() = default;
    // Starts in `storage` (static, so that only the pages that are written get touched: page faults are much
    // of what a short-lived program costs) and moves to the heap only when that is too small.
    ByteBuffer(char* storage, size_t size) : m_data(storage), m_capacity(size), m_onHeap(false) {}
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    bool append(Text bytes);
    bool append(char byte) { return append(Text(&byte, 1)); }
    // Room for `size` bytes in all, so that appending up to it allocates nothing.
    bool reserve(size_t size);
    // Room for at least a quarter of `size` more bytes, and for `size` when it grows: a reader that calls it
    // before each read grows the buffer seldom (each growth copies it whole).
    bool makeSpare(size_t size) { return spareSize() >= size / 4 || reserve(m_size + size); }
    // Takes `count` more bytes written straight into spare() (after reserve).
    void grow(size_t count) { m_size += count; }
    char* spare() { return m_data + m_size; }
    size_t spareSize() const { return m_capacity - m_size; }

    Text text() const { return Text(m_data ? m_data : "", m_size); }
    size_t size() const { return m_size; }
    bool failed() const { return m_failed; }

private:
    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    bool m_failed = false;
    bool m_onHeap = true;
};

} // namespace quorrel::hook_sender
