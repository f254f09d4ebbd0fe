// SPDX-License-Identifier: MIT
#include "hook_sender/listener_check.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace quorrel::hook_sender {

namespace {

enum class Verdict { undecided, ours, notOurs, noListener };

// One line of /proc/net/tcp: "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...".
// Addresses are the raw 32-bit value printed in host byte order, then the port, both in upper-case hex.
Verdict judge(std::string_view line, std::string_view loopback, std::string_view any, std::string_view uid) {
    std::string_view fields[8];
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < 8) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos)
            return Verdict::undecided;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    if (fields[3] == "st")
        return Verdict::undecided; // the heading
    // The kernel lists its listening sockets before all others: past them, nobody listens on the port.
    if (fields[3] != "0A")
        return Verdict::noListener;
    if (fields[1] != loopback && fields[1] != any)
        return Verdict::undecided;
    return fields[7] == uid ? Verdict::ours : Verdict::notOurs;
}

} // namespace

bool listenerIsOurs(std::uint16_t port, uid_t uid) {
    char loopback[16];
    char any[16];
    char uidText[24];
    std::snprintf(loopback, sizeof loopback, "%08X:%04X", unsigned(htonl(INADDR_LOOPBACK)), unsigned(port));
    std::snprintf(any, sizeof any, "%08X:%04X", 0u, unsigned(port));
    std::snprintf(uidText, sizeof uidText, "%lu", static_cast<unsigned long>(uid));

    const int fd = ::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    // Listeners come first in the file and the search ends with them, so only a machine with many listeners
    // makes it read far. Large reads keep that to a few system calls (the kernel prints about 150 bytes per
    // socket), while one read still stops the kernel from printing the thousands of sockets that may follow.
    std::string pending;
    static char chunk[64 * 1024];
    Verdict verdict = Verdict::undecided;
    while (verdict == Verdict::undecided) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(chunk, std::size_t(got));
        std::size_t start = 0;
        for (std::size_t end;
             verdict == Verdict::undecided && (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1)
            verdict = judge(std::string_view(pending).substr(start, end - start), loopback, any, uidText);
        pending.erase(0, start);
    }
    ::close(fd);
    return verdict == Verdict::ours;
}

} // namespace quorrel::hook_sender
