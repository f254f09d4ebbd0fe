// SPDX-License-Identifier: MIT
#include "bridge/unix_socket_listener.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorrel {

namespace {

// The folder that holds the socket: made private when missing, else it must already be private and ours.
Result<void> privateFolder(const QByteArray& folder, uid_t owner, const QString& what) {
    // lstat does not follow a symlink standing in the folder's place, so such a link fails the
    // S_ISDIR check.
    struct stat info {};
    if (::lstat(folder.constData(), &info) != 0) {
        if (errno != ENOENT)
            return Error::fromErrno(errno, what);
        // After mkdir, the folder is looked at again so that the checks below hold for what was
        // actually made.
        if (::mkdir(folder.constData(), 0700) != 0)
            return Error::fromErrno(errno, what);
        if (::lstat(folder.constData(), &info) != 0)
            return Error::fromErrno(errno, what);
    }
    if (!S_ISDIR(info.st_mode))
        return Error{ENOTDIR, what + QStringLiteral(": %1 is not a folder").arg(QFile::decodeName(folder))};
    // The folder must belong to `owner`, the effective uid at the call, and must have no group or
    // other bits at all.
    if (info.st_uid != owner || (info.st_mode & 077) != 0)
        return Error{EPERM, what + QStringLiteral(": %1 must be a folder of its own user with mode 0700")
                                       .arg(QFile::decodeName(folder))};
    return {};
}

// Whether connecting to the socket at `address` is refused: nobody listens on it any more.
bool isStale(const sockaddr_un& address) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    int result = 0;
    // A connect interrupted by a signal is tried again.
    do
        result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    // Only ECONNREFUSED marks the socket as stale. A successful connect, or any other failure such
    // as a full backlog, leaves the file in place, and listen then fails.
    const bool refused = result != 0 && errno == ECONNREFUSED;
    ::close(probe);
    return refused;
}

} // namespace

// The acceptor's handler drops the peer address and sends each descriptor through accept, so every
// connection passes the credential check.
UnixSocketListener::UnixSocketListener(int backlog, int acceptsPerWakeUp,
                                       std::chrono::milliseconds exhaustedPause, uid_t allowedUid,
                                       AcceptHandler onAccept, QObject* parent)
    : QObject(parent), m_backlog(backlog), m_allowedUid(allowedUid), m_onAccept(std::move(onAccept)),
      m_acceptor(
          acceptsPerWakeUp, exhaustedPause,
          [this](int descriptor, const sockaddr_storage&) { accept(descriptor); }, this) {}

UnixSocketListener::~UnixSocketListener() {
    // Closing here also removes the socket file when it is still the one this object made.
    close();
}

Result<void> UnixSocketListener::listen(const QString& path) {
    const QString what = QStringLiteral("cannot listen on %1").arg(path);
    if (isListening())
        return Error{EISCONN, what + QStringLiteral(": already listening")};
    const QByteArray file = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold a terminating zero, which the zeroed address supplies, hence >=. An
    // empty path is refused.
    if (file.isEmpty() || size_t(file.size()) >= sizeof address.sun_path)
        return Error{ENAMETOOLONG, what + QStringLiteral(": the path is empty or too long for a socket")};
    std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
    // The folder is checked before anything at `path` is looked at or removed.
    if (auto folder = privateFolder(QFile::encodeName(QFileInfo(path).absolutePath()), ::geteuid(), what);
        !folder)
        return folder;

    struct stat existing {};
    if (::lstat(file.constData(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return Error{EEXIST, what + QStringLiteral(": something that is not a socket is there")};
        if (!isStale(address))
            return Error{EADDRINUSE, what + QStringLiteral(": a socket that is in use is there")};
        // ENOENT is accepted because the file may have vanished since the lstat.
        if (::unlink(file.constData()) != 0 && errno != ENOENT)
            return Error::fromErrno(errno, what);
    } else if (errno != ENOENT) {
        // Any lstat failure other than a missing file stops listening.
        return Error::fromErrno(errno, what);
    }

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return Error::fromErrno(errno, what);
    struct stat made {};
    // The folder keeps everyone else out already; the socket's own mode says the same.
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved before close, which may change it.
        const int error = errno;
        ::close(descriptor);
        return Error::fromErrno(error, what);
    }
    // chmod sets the file's mode whatever bind left it with. The final lstat records which file
    // was made. Any failure closes the socket and removes the new file.
    if (::chmod(file.constData(), 0600) != 0 || ::listen(descriptor, m_backlog) != 0 ||
        ::lstat(file.constData(), &made) != 0) {
        const int error = errno;
        ::close(descriptor);
        ::unlink(file.constData());
        return Error::fromErrno(error, what);
    }
    // State is set only after every step has succeeded, and watch comes last, so isListening turns
    // true only for a complete setup.
    m_path = path;
    m_device = made.st_dev;
    m_inode = made.st_ino;
    m_acceptor.watch(descriptor);
    return {};
}

void UnixSocketListener::close() {
    if (!isListening())
        return;
    // Accepting stops first, so no connection is taken while the file is being removed.
    m_acceptor.close();
    const QByteArray file = QFile::encodeName(m_path);
    struct stat info {};
    // The file is removed only if it is still the same one (device and inode). A socket another
    // process put at the path survives.
    if (::lstat(file.constData(), &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode)
        ::unlink(file.constData());
    // Clearing the path makes path() empty again.
    m_path.clear();
}

void UnixSocketListener::accept(int descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the credentials the peer had when it connected. If the query fails, or the
    // uid is not the allowed one, the connection is closed and the handler never sees it.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != m_allowedUid) {
        ::close(descriptor);
        return;
    }
    m_onAccept(descriptor);
}

} // namespace quorrel
