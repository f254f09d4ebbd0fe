// SPDX-License-Identifier: MIT
#pragma once

#include <stddef.h>

namespace quorrel::hook_sender {

// A file descriptor, closed with its owner (-1: none).
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Reads from `fd` until `size` bytes are in `buffer` or the input ends; how many it got (an error ends it
// early).
size_t readUpTo(int fd, char* buffer, size_t size);

} // namespace quorrel::hook_sender
