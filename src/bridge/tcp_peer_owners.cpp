// SPDX-License-Identifier: MIT
#include "bridge/tcp_peer_owners.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace quorrel {

namespace {

// One read of the table; the kernel prints about 150 bytes per socket.
constexpr qsizetype readSize = 64 * 1024;

// At most 16 digits fit in 64 bits, so the shift never drops a digit. Upper and lower case both
// count. Empty text or any other character gives no value. For example, "D2A4" gives 0xD2A4, which
// is 53924.
std::optional<quint64> hexNumber(std::string_view text) {
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    quint64 value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value << 4 | quint64(digit);
    }
    return value;
}

// "0100007F:D2A4": the address's raw 32-bit value and the port, both in hexadecimal.
std::optional<quint64> parsedEnd(std::string_view text) {
    // The end must be exactly 8 address digits, a colon and 4 port digits. Any other length, such
    // as a 32-digit address, gives no value.
    if (text.size() != 13 || text[8] != ':')
        return std::nullopt;
    const auto address = hexNumber(text.substr(0, 8));
    const auto port = hexNumber(text.substr(9));
    if (!address || !port)
        return std::nullopt;
    // 8 hex digits fit in 32 bits and 4 fit in 16, so the casts lose nothing. "0100007F:D2A4"
    // becomes endKey(0x0100007F, 0xD2A4).
    return TCPPeerOwners::endKey(quint32(*address), quint16(*port));
}

// Ten digits keep the value below 10^10, well within 64 bits, before it is compared with the
// largest uid_t. With a 32-bit uid_t, "4294967295" passes and "9999999999" is rejected.
std::optional<uid_t> decimalUid(std::string_view text) {
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
    }
    return value <= quint64(uid_t(-1)) ? std::optional<uid_t>(uid_t(value)) : std::nullopt;
}

// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...".
struct Line {
    std::string_view local, remote, state, uid;
};

// Splits on runs of spaces and keeps the first eight fields; a line with fewer gives no value.
// Field 0 is the slot number, so local, remote, state and uid are fields 1, 2, 3 and 7. The header
// line does split, but its "rem_address" then fails parsedEnd.
std::optional<Line> split(std::string_view line) {
    std::string_view fields[8];
    size_t count = 0, at = 0;
    while (count < 8) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos)
            return std::nullopt;
        // For the last field, find returns npos, and the min clamps it to the line's end.
        const size_t end = std::min(line.find(' ', at), line.size());
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    return Line{fields[1], fields[2], fields[3], fields[7]};
}

} // namespace

// Reading stops at the end of the file, at a read error, at the byte limit, or once every client
// has an owner. Whatever was found by then is the answer.
QHash<quint64, uid_t> TCPPeerOwners::lookup(quint64 server, const QSet<quint64>& clients) const {
    QHash<quint64, uid_t> owners;
    if (clients.isEmpty())
        return owners;
    // A table that cannot be opened gives an empty answer rather than an error.
    const int fd = ::open(QFile::encodeName(m_tablePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return owners;
    QByteArray pending;
    QByteArray chunk(readSize, Qt::Uninitialized);
    qint64 total = 0;
    // Keys come only from `clients`, so the sizes are equal only when each client was found.
    while (total < m_byteLimit && owners.size() < clients.size()) {
        // Each read asks for no more than what is left of the limit, so `total` never passes it.
        const ssize_t got = ::read(fd, chunk.data(), size_t(std::min<qint64>(readSize, m_byteLimit - total)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += got;
        // `pending` keeps the unfinished tail of the previous read, so a line cut between two
        // reads is parsed whole.
        pending.append(chunk.constData(), qsizetype(got));
        qsizetype start = 0;
        // Only lines that end in a newline are parsed here; `start` moves past each one.
        for (qsizetype end; (end = pending.indexOf('\n', start)) >= 0; start = end + 1) {
            const auto line = split(std::string_view(pending.constData() + start, size_t(end - start)));
            // A socket in TIME_WAIT (06) belongs to nobody any more, and a listener (0A) is no client, even
            // where an old entry shares the addresses of a new connection.
            if (!line || line->state == "06" || line->state == "0A")
                continue;
            const auto remote = parsedEnd(line->remote);
            if (!remote || *remote != server)
                continue;
            const auto local = parsedEnd(line->local);
            const auto uid = decimalUid(line->uid);
            if (local && uid && clients.contains(*local))
                owners.insert(*local, *uid);
        }
        // The parsed lines are dropped, and the partial last line waits for the next read.
        pending.remove(0, start);
    }
    ::close(fd);
    return owners;
}

} // namespace quorrel
