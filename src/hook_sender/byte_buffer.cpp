// SPDX-License-Identifier: MIT
#include "hook_sender/byte_buffer.h"

#include <stdlib.h>

namespace quorrel::hook_sender {

ByteBuffer::~ByteBuffer() {
    // Only heap memory is freed; storage handed to the constructor stays the caller's.
    if (m_onHeap)
        free(m_data);
}

bool ByteBuffer::reserve(size_t size) {
    if (m_failed)
        return false;
    if (size <= m_capacity)
        return true;
    // Growth starts at 256 bytes and doubles: reserving 1000 in an empty buffer goes 256, 512,
    // 1024.
    size_t capacity = m_capacity < 256 ? 256 : m_capacity;
    while (capacity < size)
        capacity = capacity > size_t(-1) / 2 ? size : capacity * 2;
    // Caller storage cannot be realloc'd, so the first growth mallocs and copies the bytes written
    // so far.
    char* grown = static_cast<char*>(m_onHeap ? realloc(m_data, capacity) : malloc(capacity));
    if (!grown) {
        m_failed = true;
        return false;
    }
    if (!m_onHeap && m_size != 0)
        memcpy(grown, m_data, m_size);
    m_data = grown;
    m_onHeap = true;
    m_capacity = capacity;
    return true;
}

bool ByteBuffer::append(Text bytes) {
    // The first test refuses a total that would wrap size_t.
    if (bytes.size() > size_t(-1) - m_size || !reserve(m_size + bytes.size()))
        return false;
    if (!bytes.empty())
        memcpy(m_data + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
    return true;
}

} // namespace quorrel::hook_sender
