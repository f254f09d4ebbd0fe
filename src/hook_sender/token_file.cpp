// SPDX-License-Identifier: MIT
#include "hook_sender/token_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorrel::hook_sender {

namespace {

// A token is 44 characters; a file much larger than that is not a token file.
constexpr std::size_t maxTokenFileBytes = 4096;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::optional<std::string> readTokenFile(const char* path) {
    // O_NONBLOCK: a FIFO put in the file's place must not hold the sender up.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
        (info.st_mode & 0777) == 0600) {
        char buffer[maxTokenFileBytes + 1];
        std::size_t filled = 0;
        for (;;) {
            const ssize_t got = ::read(fd, buffer + filled, sizeof buffer - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += std::size_t(got);
            if (filled == sizeof buffer)
                break;
        }
        if (filled <= maxTokenFileBytes)
            text.assign(buffer, filled);
    }
    ::close(fd);

    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    if (begin == end)
        return std::nullopt;
    text = text.substr(begin, end - begin);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return std::nullopt;
    }
    return text;
}

} // namespace quorrel::hook_sender
