// SPDX-License-Identifier: MIT
#include "codex/unix_socket_peer.h"

#include <sys/socket.h>

namespace quorrel {

std::optional<uid_t> unixSocketPeerUid(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The descriptor is checked before getsockopt() sees it, and a returned length other than the
    // size of ucred leaves the uid unused.
    if (descriptor < 0 ||
        ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

QString unixSocketPeerProblem(std::optional<uid_t> peer, uid_t self) {
    // A peer whose user cannot be told counts as a problem, never as a match.
    if (!peer)
        return QStringLiteral("cannot tell which user the socket's server runs as");
    if (*peer != self)
        return QStringLiteral("the socket's server runs as another user (uid ") + QString::number(*peer) +
               QStringLiteral("), not as us");
    return {};
}

} // namespace quorrel
