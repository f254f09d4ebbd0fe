// SPDX-License-Identifier: MIT
#include "base/atomic_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorrel {

namespace {

// A temporary file that a killed writer left behind is this old at least before the next write removes it;
// a younger one may belong to a write still under way in another process.
constexpr qint64 staleTemporaryAgeSeconds = 60;

Error unchanged(int errnoValue, const QString& path) {
    return Error{errnoValue, QString::fromLocal8Bit(std::strerror(errnoValue)) + QStringLiteral(": ") + path +
                                 QStringLiteral(" was left unchanged")};
}

Error cannotWrite(int errnoValue, const QString& path) {
    return Error{
        errnoValue,
        QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errnoValue)))};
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

// Our temporary files for `name` are hidden and say whose they are, so that none of the user's own files
// beside it (settings.json.backup, settings.json.orig) can ever be taken for one.
QString temporaryPrefix(const QString& name) {
    return QLatin1Char('.') + name + QStringLiteral(".quorrel-tmp-");
}

QString randomSuffix() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < 8; ++i)
        suffix.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]));
    return suffix;
}

// Removes what a writer killed between creating its temporary file and renaming it left in `folder`: our
// own temporaries for `name`, regular files of this user, old enough that no write can still be using them.
void removeStaleTemporaries(const QString& folder, const QString& name) {
    const QString prefix = temporaryPrefix(name);
    const QDir dir(folder);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QStringList candidates =
        dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& candidate : candidates) {
        if (!candidate.startsWith(prefix))
            continue;
        const QByteArray encoded = QFile::encodeName(dir.filePath(candidate));
        struct stat info {};
        if (::lstat(encoded.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (now - qint64(info.st_mtime) >= staleTemporaryAgeSeconds)
            ::unlink(encoded.constData());
    }
}

// Where a write to `path` lands: the file a symbolic link points to (the link stays, as users who keep
// their configuration elsewhere expect), else `path` itself.
QString finalPathFor(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (!target.isEmpty())
            return target;
    }
    return info.absoluteFilePath();
}

} // namespace

Result<void> replaceFileAtomically(const QString& path, const QByteArray& bytes,
                                   const std::function<Result<void>(int descriptor)>& prepare,
                                   const std::function<Result<void>()>& beforeRename) {
    const QString finalPath = finalPathFor(path);
    const QFileInfo finalInfo(finalPath);
    const QString folder = finalInfo.absolutePath();
    const QString name = finalInfo.fileName();
    removeStaleTemporaries(folder, name);

    const QByteArray encodedFinal = QFile::encodeName(finalPath);
    struct stat existing {};
    const bool exists = ::stat(encodedFinal.constData(), &existing) == 0;

    QByteArray encodedTemporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt) {
        encodedTemporary =
            QFile::encodeName(folder + QLatin1Char('/') + temporaryPrefix(name) + randomSuffix());
        descriptor =
            ::open(encodedTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (descriptor < 0 && errno != EEXIST)
            return cannotWrite(errno, path);
    }
    if (descriptor < 0)
        return cannotWrite(EEXIST, path);

    const auto abandon = [&] {
        ::close(descriptor);
        ::unlink(encodedTemporary.constData());
    };
    // The new file keeps the permissions of the one it replaces.
    if (exists && ::fchmod(descriptor, existing.st_mode & 07777) != 0) {
        const int err = errno;
        abandon();
        return cannotWrite(err, path);
    }
    if (prepare) {
        if (Result<void> prepared = prepare(descriptor); !prepared) {
            abandon();
            return prepared.error();
        }
    }
    // Straight to the descriptor and on to the disk before the rename: a full disk may only show when the
    // bytes are flushed, and a short file must never take the original's place.
    if (int err = writeAll(descriptor, bytes); err != 0 || (err = syncDescriptor(descriptor)) != 0) {
        abandon();
        return unchanged(err, path);
    }
    if (::close(descriptor) != 0) {
        const int err = errno;
        ::unlink(encodedTemporary.constData());
        return unchanged(err, path);
    }
    if (beforeRename) {
        if (Result<void> ready = beforeRename(); !ready) {
            ::unlink(encodedTemporary.constData());
            return ready.error();
        }
    }
    if (::rename(encodedTemporary.constData(), encodedFinal.constData()) != 0) {
        const int err = errno;
        ::unlink(encodedTemporary.constData());
        return cannotWrite(err, path);
    }
    // The rename itself reaches the disk with the folder.
    const int folderDescriptor =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor >= 0) {
        syncDescriptor(folderDescriptor);
        ::close(folderDescriptor);
    }
    return {};
}

} // namespace quorrel
