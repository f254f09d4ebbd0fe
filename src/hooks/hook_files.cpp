#include "hooks/hook_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quorrel {

Result<QByteArray> HookFiles::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(path))
            return Error::fromErrno(ENOENT, QStringLiteral("cannot read %1").arg(path));
        return Error{Error::other, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Error{Error::other, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    return bytes;
}

Result<std::optional<HookFiles::Attributes>> HookFiles::attributes(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return std::optional<Attributes>{};
        return Error::fromErrno(errno, QStringLiteral("cannot examine %1").arg(path));
    }
    return std::optional<Attributes>{Attributes{st.st_mode & 07777, st.st_uid, st.st_gid}};
}

Result<void> HookFiles::makeFolder(const QString& path) {
    if (QFileInfo(path).isDir())
        return {};
    if (!QDir().mkpath(path)) {
        const QFileInfo info(path);
        if (info.exists() && !info.isDir())
            return Error{ENOTDIR,
                         QStringLiteral("cannot create the folder %1: a file is in the way").arg(path)};
        return Error{Error::other, QStringLiteral("cannot create the folder %1").arg(path)};
    }
    return {};
}

Result<void> HookFiles::replace(const QString& path, const QByteArray& bytes) {
    auto existing = attributes(path);
    if (!existing)
        return existing.error();
    return write(path, bytes, existing.value(), std::nullopt);
}

Result<void> HookFiles::replaceWithMode(const QString& path, const QByteArray& bytes, mode_t mode) {
    return write(path, bytes, std::nullopt, mode);
}

Result<void> HookFiles::backUpOnce(const QString& backupPath, const QByteArray& bytes,
                                   const QString& sourcePath) {
    auto backup = attributes(backupPath);
    if (!backup)
        return backup.error();
    if (backup.value() || QFileInfo(backupPath).isSymLink())
        return {};
    auto source = attributes(sourcePath);
    if (!source)
        return source.error();
    return write(backupPath, bytes, source.value(), std::nullopt);
}

Result<void> HookFiles::write(const QString& path, const QByteArray& bytes, std::optional<Attributes> like,
                              std::optional<mode_t> mode) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Error{Error::other, QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
    const int fd = file.handle();

    // Settle who may read the temporary file before the content goes in.
    const std::optional<mode_t> wanted = mode   ? mode
                                         : like ? std::optional<mode_t>(like->mode)
                                                : std::nullopt;
    if (wanted && ::fchmod(fd, *wanted) != 0) {
        const int err = errno;
        file.cancelWriting();
        return Error::fromErrno(err, QStringLiteral("cannot set the permissions of %1").arg(path));
    }
    if (like) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            file.cancelWriting();
            return Error::fromErrno(err, QStringLiteral("cannot examine the new %1").arg(path));
        }
        if ((st.st_uid != like->owner || st.st_gid != like->group) &&
            ::fchown(fd, like->owner, like->group) != 0) {
            const int err = errno;
            file.cancelWriting();
            return Error::fromErrno(
                err, QStringLiteral("cannot give the new %1 the owner of the file it replaces").arg(path));
        }
        // fchown clears set-id bits; put the mode back as it was.
        if (::fchmod(fd, like->mode) != 0) {
            const int err = errno;
            file.cancelWriting();
            return Error::fromErrno(err, QStringLiteral("cannot set the permissions of %1").arg(path));
        }
    }

    if (file.write(bytes) != bytes.size() || !file.commit())
        return Error{Error::other, QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
    return {};
}

} // namespace quorrel
