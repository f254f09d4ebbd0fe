// SPDX-License-Identifier: MIT
#include "hook_sender/listener_check.h"

#include "hook_sender/text.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorrel::hook_sender {

namespace {

enum class Verdict { undecided, ours, notOurs, noListener };

// Asks the kernel which socket a connection to 127.0.0.1:`port` would reach, with the lookup it makes for an
// arriving connection (an exact sock_diag request, answered within the send). Walking /proc/net/tcp instead
// makes the kernel visit every bucket of its established-connection table, about 1.7 ms on a machine with
// 262,144 of them, paid by every hook. "undecided" when the kernel finds nothing or cannot be asked: the
// table then decides, so a kernel without TCP socket diagnostics never costs an event.
Verdict askKernel(uint16_t port, uid_t uid) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return Verdict::undecided;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << TCP_LISTEN;
    // The socket seen from its own side: it would receive on 127.0.0.1:port from any peer.
    message.request.id.idiag_sport = htons(port);
    message.request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    Verdict verdict = Verdict::undecided;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        ssize_t(sizeof message)) {
        alignas(nlmsghdr) char answer[1024];
        const ssize_t got = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
        const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
        if (got >= ssize_t(NLMSG_LENGTH(sizeof(inet_diag_msg))) && reply->nlmsg_len <= size_t(got) &&
            reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)) &&
            reply->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            const auto* socket = reinterpret_cast<const inet_diag_msg*>(answer + NLMSG_HDRLEN);
            if (socket->idiag_state == TCP_LISTEN)
                verdict = socket->idiag_uid == uid ? Verdict::ours : Verdict::notOurs;
        }
    }
    ::close(fd);
    return verdict;
}

// One line of /proc/net/tcp: "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...".
// Addresses are the raw 32-bit value printed in host byte order, then the port, both in upper-case hex.
Verdict judge(Text line, Text loopback, Text any, Text uid) {
    Text fields[8];
    size_t count = 0;
    size_t at = 0;
    while (count < 8) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        if (at == line.size())
            return Verdict::undecided;
        size_t end = line.find(' ', at);
        if (end == Text::npos)
            end = line.size();
        fields[count++] = line.sub(at, end - at);
        at = end;
    }
    if (fields[3] == "st")
        return Verdict::undecided; // the heading
    // The kernel lists its listening sockets before all others: past them, nobody listens on the port.
    if (!(fields[3] == "0A"))
        return Verdict::noListener;
    if (!(fields[1] == loopback) && !(fields[1] == any))
        return Verdict::undecided;
    return fields[7] == uid ? Verdict::ours : Verdict::notOurs;
}

bool tableSaysOurs(uint16_t port, uid_t uid) {
    char loopback[16];
    char any[16];
    char uidText[24];
    snprintf(loopback, sizeof loopback, "%08X:%04X", unsigned(htonl(INADDR_LOOPBACK)), unsigned(port));
    snprintf(any, sizeof any, "%08X:%04X", 0u, unsigned(port));
    snprintf(uidText, sizeof uidText, "%lu", static_cast<unsigned long>(uid));

    const int fd = ::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    // Listeners come first in the file and the search ends with them, so only a machine with many listeners
    // makes it read far. Large reads keep that to a few system calls (the kernel prints about 150 bytes per
    // socket), while one read still stops the kernel from printing the thousands of sockets that may follow.
    // Static, so that only the pages a read fills are touched.
    static char buffer[64 * 1024 + 1024];
    size_t kept = 0; // the start of a line that the last read cut off, moved to the front
    Verdict verdict = Verdict::undecided;
    while (verdict == Verdict::undecided && kept < sizeof buffer) {
        const ssize_t got = ::read(fd, buffer + kept, sizeof buffer - kept);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        const Text filled(buffer, kept + size_t(got));
        size_t start = 0;
        for (size_t end; verdict == Verdict::undecided && (end = filled.find('\n', start)) != Text::npos;
             start = end + 1)
            verdict = judge(filled.sub(start, end - start), loopback, any, uidText);
        kept = filled.size() - start;
        memmove(buffer, buffer + start, kept);
    }
    ::close(fd);
    return verdict == Verdict::ours;
}

} // namespace

bool listenerIsOurs(uint16_t port, uid_t uid) {
    switch (askKernel(port, uid)) {
    case Verdict::ours:
        return true;
    case Verdict::notOurs:
        return false;
    default:
        return tableSaysOurs(port, uid);
    }
}

} // namespace quorrel::hook_sender
