// SPDX-License-Identifier: MIT
#include "hooks/hook_files.h"

#include "base/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    // Settle who may read the temporary file before the content goes in.
    return replaceFileAtomically(path, bytes, [&](int fd) -> Result<void> {
        const std::optional<mode_t> wanted = mode   ? mode
                                             : like ? std::optional<mode_t>(like->mode)
                                                    : std::nullopt;
        if (wanted && ::fchmod(fd, *wanted) != 0)
            return Error::fromErrno(errno, QStringLiteral("cannot set the permissions of %1").arg(path));
        if (!like)
            return {};
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return Error::fromErrno(errno, QStringLiteral("cannot examine the new %1").arg(path));
        if ((st.st_uid != like->owner || st.st_gid != like->group) &&
            ::fchown(fd, like->owner, like->group) != 0)
            return Error::fromErrno(
                errno, QStringLiteral("cannot give the new %1 the owner of the file it replaces").arg(path));
        // fchown clears set-id bits; put the mode back as it was.
        if (::fchmod(fd, like->mode) != 0)
            return Error::fromErrno(errno, QStringLiteral("cannot set the permissions of %1").arg(path));
        return {};
    });
}

} // namespace quorrel
