// SPDX-License-Identifier: MIT
#include "hook_sender/descriptor.h"

#include <errno.h>
#include <unistd.h>

namespace quorrel::hook_sender {

Descriptor::~Descriptor() {
    if (m_fd >= 0)
        ::close(m_fd);
}

size_t readUpTo(int fd, char* buffer, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(fd, buffer + filled, size - filled);
        if (got < 0 && errno == EINTR)
            continue;
        // End of input or an error other than EINTR stops the loop; bytes read before it still
        // count, so a short result may mean either.
        if (got <= 0)
            break;
        filled += size_t(got);
    }
    return filled;
}

} // namespace quorrel::hook_sender
