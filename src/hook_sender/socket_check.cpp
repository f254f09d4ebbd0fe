// SPDX-License-Identifier: MIT
#include "hook_sender/socket_check.h"

#include "hook_sender/text.h"

#include <string.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace quorrel::hook_sender {

bool socketIsOurs(const char* path, uid_t uid) {
    const Text text(path);
    if (text.empty() || text.front() != '/' || text.size() >= sizeof(sockaddr_un::sun_path))
        return false;
    struct stat socket {};
    if (::lstat(path, &socket) != 0 || !S_ISSOCK(socket.st_mode) || socket.st_uid != uid)
        return false;
    // The folder: the path up to its last slash ("/" for a socket at the root).
    char folder[sizeof(sockaddr_un::sun_path)];
    size_t slash = text.size();
    while (slash > 0 && text[slash - 1] != '/')
        --slash;
    const size_t length = slash > 1 ? slash - 1 : 1;
    memcpy(folder, path, length);
    folder[length] = '\0';
    struct stat info {};
    return ::lstat(folder, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace quorrel::hook_sender
