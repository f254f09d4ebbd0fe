// SPDX-License-Identifier: MIT
#include "hook_sender/listener_check.h"

#include "hook_sender/descriptor.h"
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

// Sends sock_diag (on `diag`) a request about TCP listeners on `port` of 127.0.0.1: the one socket a
// connection would reach, or with `dump` every listener on the port.
bool askAbout(const Descriptor& diag, uint16_t port, bool dump) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << TCP_LISTEN;
    // The socket seen from its own side: it would receive on 127.0.0.1:port from any peer.
    message.request.id.idiag_sport = htons(port);
    if (!dump)
        message.request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(diag.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel) == ssize_t(sizeof message);
}

// The socket in a SOCK_DIAG_BY_FAMILY message, or nothing for a message of another kind or too short.
const inet_diag_msg* socketIn(const nlmsghdr* message) {
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return nullptr;
    return reinterpret_cast<const inet_diag_msg*>(reinterpret_cast<const char*>(message) + NLMSG_HDRLEN);
}

Verdict owner(const inet_diag_msg& socket, uid_t uid) {
    return socket.idiag_uid == uid ? Verdict::ours : Verdict::notOurs;
}

// Asks the kernel which socket a connection to 127.0.0.1:`port` would reach, with the lookup it makes for an
// arriving connection (an exact sock_diag request, answered within the send). Walking /proc/net/tcp instead
// makes the kernel visit every bucket of its established-connection table, about 1.7 ms on a machine with
// 262,144 of them, paid by every hook.
Verdict lookUp(const Descriptor& diag, uint16_t port, uid_t uid, bool* nothingFound) {
    *nothingFound = false;
    if (!askAbout(diag, port, false))
        return Verdict::undecided;
    alignas(nlmsghdr) char answer[1024];
    const ssize_t got = ::recv(diag.fd(), answer, sizeof answer, MSG_DONTWAIT);
    const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
    if (got < ssize_t(sizeof(nlmsghdr)) || reply->nlmsg_len > size_t(got))
        return Verdict::undecided;
    if (const inet_diag_msg* socket = socketIn(reply))
        return socket->idiag_state == TCP_LISTEN ? owner(*socket, uid) : Verdict::undecided;
    if (reply->nlmsg_type == NLMSG_ERROR && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
        *nothingFound = reinterpret_cast<const nlmsgerr*>(answer + NLMSG_HDRLEN)->error == -ENOENT;
    return Verdict::undecided;
}

// The lookup's "nothing" reads the same as a kernel without TCP diagnostics (both ENOENT), so a listing of
// the port's listeners, which only walks the listening sockets, tells them apart: an empty listing is nobody
// listening; an error leaves it undecided.
Verdict listListeners(const Descriptor& diag, uint16_t port, uid_t uid) {
    if (!askAbout(diag, port, true))
        return Verdict::undecided;
    alignas(nlmsghdr) char answer[8192];
    // A listing of one port's listeners takes one or two answers; a bounded number, whatever comes.
    for (int round = 0; round < 64; ++round) {
        const ssize_t got = ::recv(diag.fd(), answer, sizeof answer, MSG_DONTWAIT);
        if (got <= 0)
            return Verdict::undecided;
        for (size_t at = 0; at + sizeof(nlmsghdr) <= size_t(got);) {
            const auto* message = reinterpret_cast<const nlmsghdr*>(answer + at);
            if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size_t(got) - at)
                return Verdict::undecided;
            if (message->nlmsg_type == NLMSG_DONE)
                return Verdict::noListener;
            if (message->nlmsg_type == NLMSG_ERROR)
                return Verdict::undecided;
            const inet_diag_msg* socket = socketIn(message);
            if (socket && socket->idiag_state == TCP_LISTEN && socket->id.idiag_sport == htons(port) &&
                (socket->id.idiag_src[0] == htonl(INADDR_LOOPBACK) || socket->id.idiag_src[0] == 0))
                return owner(*socket, uid);
            at += NLMSG_ALIGN(message->nlmsg_len);
        }
    }
    return Verdict::undecided;
}

// "undecided" when the kernel cannot be asked: /proc/net/tcp then decides, so that a kernel without TCP
// socket diagnostics never costs an event.
Verdict askKernel(uint16_t port, uid_t uid) {
    const Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.isOpen())
        return Verdict::undecided;
    bool nothingFound = false;
    const Verdict verdict = lookUp(diag, port, uid, &nothingFound);
    return nothingFound ? listListeners(diag, port, uid) : verdict;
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

    const Descriptor table(::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC));
    if (!table.isOpen())
        return errno == ENOENT;
    // Listeners come first in the file and the search ends with them, so only a machine with many listeners
    // makes it read far. Large reads keep that to a few system calls (the kernel prints about 150 bytes per
    // socket), while one read still stops the kernel from printing the thousands of sockets that may follow.
    // Static, so that only the pages a read fills are touched.
    static char buffer[64 * 1024 + 1024];
    size_t kept = 0; // the start of a line that the last read cut off, moved to the front
    Verdict verdict = Verdict::undecided;
    while (verdict == Verdict::undecided && kept < sizeof buffer) {
        const ssize_t got = ::read(table.fd(), buffer + kept, sizeof buffer - kept);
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
    return verdict == Verdict::ours;
}

} // namespace

bool listenerIsOurs(uint16_t port, uid_t uid) {
    switch (askKernel(port, uid)) {
    case Verdict::ours:
        return true;
    case Verdict::notOurs:
    case Verdict::noListener:
        return false;
    case Verdict::undecided:
        break;
    }
    return tableSaysOurs(port, uid);
}

} // namespace quorrel::hook_sender
