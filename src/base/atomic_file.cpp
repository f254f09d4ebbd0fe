// SPDX-License-Identifier: MIT
#include "base/atomic_file.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quorrel {

namespace {

Error unchanged(int errnoValue, const QString& path) {
    return Error{errnoValue, QString::fromLocal8Bit(std::strerror(errnoValue)) + QStringLiteral(": ") + path +
                                 QStringLiteral(" was left unchanged")};
}

// Writes everything to `descriptor` past any buffering; 0 or the errno of the failure.
int writeAll(int descriptor, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        data += written;
        left -= written;
    }
    return 0;
}

int syncDescriptor(int descriptor) {
    while (::fsync(descriptor) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

} // namespace

Result<void> replaceFileAtomically(const QString& path, const QByteArray& bytes,
                                   const std::function<Result<void>(int descriptor)>& prepare) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Error{Error::other, QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
    const int descriptor = file.handle();
    if (prepare) {
        if (Result<void> prepared = prepare(descriptor); !prepared) {
            file.cancelWriting();
            return prepared.error();
        }
    }
    // Straight to the descriptor: QSaveFile's own buffer would only report a full disk at commit(), and
    // Qt then renames the short file into place all the same.
    if (const int err = writeAll(descriptor, bytes); err != 0) {
        file.cancelWriting();
        return unchanged(err, path);
    }
    if (const int err = syncDescriptor(descriptor); err != 0) {
        file.cancelWriting();
        return unchanged(err, path);
    }
    if (!file.commit())
        return Error{Error::other, QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        syncDescriptor(folder);
        ::close(folder);
    }
    return {};
}

} // namespace quorrel
