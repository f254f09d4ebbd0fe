// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

namespace quorrel {

// A socket file that a link left on the host when it ended blocks the next forward to the same path ("Address
// already in use" on the server's side; the client only hears that the forward failed). Only a socket that
// refuses a connection is stale and removed: one that accepts belongs to a live link (another desktop holds
// the host), and anything else is left alone.
enum class RemoteSocket {
    absent,    // nothing at the path
    removed,   // a stale socket was there and is gone
    live,      // something accepts connections on it
    unchecked, // it could not be checked (no tool on the host to connect with, or not a socket)
};

// The script for RemoteShell that checks (and removes) the socket at `path`, and its answer read back.
QByteArray staleSocketScript(const QString& path);
RemoteSocket parseStaleSocketAnswer(const QByteArray& output, QString* detail);

} // namespace quorrel
