// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <sys/types.h>

namespace quorrel {

// Which user owns the client end of loopback TCP connections, as the kernel's table of TCP sockets
// (/proc/net/tcp) says: the client's socket is listed with its own address and port as the local end, the
// server's as the remote end, and the uid that created it. The kernel does not fill in SO_PEERCRED for TCP,
// so this table is the only place a loopback server can learn who connected.
//
// The table has one line per TCP socket of the network namespace, so it can be megabytes on a busy machine:
// it is read in large reads, at most `byteLimit` bytes, and the read stops once every asked-for socket was
// found. Sockets not found (beyond the limit, or gone) simply have no owner in the answer.
class TCPPeerOwners {
public:
    // An IPv4 end of a connection: the address as the 32-bit value of in_addr.s_addr (network byte order,
    // held as it lies in memory, which is how the table prints it) and the port in host byte order.
    static quint64 endKey(quint32 rawAddress, quint16 port) { return (quint64(rawAddress) << 16) | port; }

    explicit TCPPeerOwners(QString tablePath = QStringLiteral("/proc/net/tcp"), qint64 byteLimit = 4 << 20)
        : m_tablePath(std::move(tablePath)), m_byteLimit(byteLimit) {}

    // The owner of each of `clients` (end keys) whose connection goes to `server` (an end key).
    QHash<quint64, uid_t> lookup(quint64 server, const QSet<quint64>& clients) const;

private:
    QString m_tablePath;
    qint64 m_byteLimit;
};

} // namespace quorrel
