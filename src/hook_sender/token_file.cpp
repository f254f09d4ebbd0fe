// SPDX-License-Identifier: MIT
#include "hook_sender/token_file.h"

#include "hook_sender/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorrel::hook_sender {

namespace {

// A token is 44 characters; a file much larger than that is not a token file.
constexpr size_t maxTokenFileBytes = 4096;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

Maybe<Text> readTokenFile(const char* path) {
    // O_NONBLOCK: a FIFO put in the file's place must not hold the sender up.
    const Descriptor file(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen())
        return {};
    static char buffer[maxTokenFileBytes + 1];
    size_t filled = 0;
    struct stat info {};
    if (::fstat(file.fd(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
        (info.st_mode & 0777) == 0600)
        filled = readUpTo(file.fd(), buffer, sizeof buffer);
    if (filled > maxTokenFileBytes)
        return {};

    Text text(buffer, filled);
    while (!text.empty() && isSpace(text.front()))
        text.dropFront(1);
    while (!text.empty() && isSpace(text.back()))
        text.dropBack(1);
    if (text.empty())
        return {};
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return {};
    }
    return text;
}

} // namespace quorrel::hook_sender
