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

namespace {

// One process-wide hook, empty until setBeforeEditCheck sets it. When set, edit calls it just
// before each reread that decides whether the file changed.
std::function<void(const QString&)>& beforeEditCheck() {
    static std::function<void(const QString&)> hook;
    return hook;
}

// A missing file reads as an empty Content rather than an error. This lets edit work on a file
// that does not exist yet, and two absences compare as equal.
Result<HookFiles::Content> readContent(const QString& path) {
    Result<QByteArray> bytes = HookFiles::read(path);
    if (!bytes) {
        if (bytes.error().code == ENOENT)
            return HookFiles::Content();
        return bytes.error();
    }
    return HookFiles::Content(std::move(bytes).value());
}

// Says what is wrong when `written` cannot be given the owner and group of `ownerOf`: whose file that is, and
// the link that leads to it when `ownerOf` is one (the user may not know that it is).
Error cannotTakeOwner(int errnoValue, const QString& written, const QString& ownerOf,
                      const HookFiles::Attributes& like) {
    // Only EPERM gets the long explanation; any other errno keeps its code and gets a short
    // message.
    if (errnoValue != EPERM)
        return Error::fromErrno(errnoValue,
                                QStringLiteral("cannot give %1 the owner of %2").arg(written, ownerOf));
    // Only root may give a file away; anyone may give it a group they are in.
    const QString someoneElse = like.owner != ::geteuid()
                                    ? QStringLiteral("another user (uid %1)").arg(like.owner)
                                    : QStringLiteral("a group this user is not in (gid %1)").arg(like.group);
    // QFileInfo looks at `ownerOf` itself, so when it is a link the message names the link
    // together with its target.
    const QFileInfo info(ownerOf);
    const QString whose = info.isSymLink()
                              ? QStringLiteral("%1 is a symbolic link to %2, which belongs to %3")
                                    .arg(ownerOf, info.symLinkTarget(), someoneElse)
                              : QStringLiteral("%1 belongs to %2").arg(ownerOf, someoneElse);
    // written differs from ownerOf only for a backup, which takes its source's owner. The message
    // then says that no backup was made and that the source stayed as it was.
    const QString outcome =
        written == ownerOf
            ? QStringLiteral("it was left unchanged")
            : QStringLiteral("no backup (%1) was made and %2 was left unchanged").arg(written, ownerOf);
    return Error{EPERM,
                 QStringLiteral("%1: a file Quorrel writes (as uid %2) cannot be given that owner, so %3")
                     .arg(whose)
                     .arg(::geteuid())
                     .arg(outcome)};
}

} // namespace

Result<QByteArray> HookFiles::read(const QString& path) {
    QFile file(path);
    // Only a path that does not exist maps to ENOENT, which readContent relies on. Any other open
    // failure becomes Error::other with Qt's reason.
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(path))
            return Error::fromErrno(ENOENT, QStringLiteral("cannot read %1").arg(path));
        return Error{Error::other, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    }
    QByteArray bytes = file.readAll();
    // A failure partway through readAll is reported rather than returning part of the file.
    if (file.error() != QFileDevice::NoError)
        return Error{Error::other, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    return bytes;
}

Result<std::optional<HookFiles::Attributes>> HookFiles::attributes(const QString& path) {
    struct stat st {};
    // stat follows links, so a link yields the attributes of the file it points to.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return std::optional<Attributes>{};
        return Error::fromErrno(errno, QStringLiteral("cannot examine %1").arg(path));
    }
    // The 07777 mask keeps the permission, set-id and sticky bits and drops the file type. A
    // missing file gives an empty optional, not an error.
    return std::optional<Attributes>{Attributes{st.st_mode & 07777, st.st_uid, st.st_gid}};
}

Result<void> HookFiles::makeFolder(const QString& path) {
    // An existing folder is accepted as it is; its mode is not touched here.
    if (QFileInfo(path).isDir())
        return {};
    if (!QDir().mkpath(path)) {
        const QFileInfo info(path);
        // When mkpath fails because a non-folder is in the way, the error is ENOTDIR, so callers
        // can tell that case apart.
        if (info.exists() && !info.isDir())
            return Error{ENOTDIR,
                         QStringLiteral("cannot create the folder %1: a file is in the way").arg(path)};
        return Error{Error::other, QStringLiteral("cannot create the folder %1").arg(path)};
    }
    return {};
}

Result<void> HookFiles::makePrivateFolder(const QString& path) {
    if (auto made = makeFolder(path); !made)
        return made;
    // Made with the default mode, or there before: narrowed either way.
    struct stat st {};
    const QByteArray encoded = QFile::encodeName(path);
    if (::stat(encoded.constData(), &st) != 0)
        return Error::fromErrno(errno, QStringLiteral("cannot examine the folder %1").arg(path));
    // chmod runs only when the mode is not already exactly 0700, so a folder that is already
    // private needs no change.
    if ((st.st_mode & 07777) != 0700 && ::chmod(encoded.constData(), 0700) != 0)
        return Error::fromErrno(errno, QStringLiteral("cannot make the folder %1 private").arg(path));
    return {};
}

Result<void> HookFiles::replace(const QString& path, const QByteArray& bytes) {
    // The current file's mode, owner and group carry over. When the file does not exist, write
    // gets no attributes to copy.
    auto existing = attributes(path);
    if (!existing)
        return existing.error();
    return write(path, bytes, existing.value(), std::nullopt, path);
}

Result<void> HookFiles::replaceWithMode(const QString& path, const QByteArray& bytes, mode_t mode) {
    // Only the mode is given, so no fchown is attempted and owner and group stay as the new file
    // gets them.
    return write(path, bytes, std::nullopt, mode, path);
}

void HookFiles::setBeforeEditCheck(std::function<void(const QString& path)> hook) {
    beforeEditCheck() = std::move(hook);
}

Result<void> HookFiles::edit(const QString& path, const Change& change) {
    // Each attempt rereads the file, recomputes the change and writes. Only a file seen to change
    // during the attempt sends the loop round again.
    for (int attempt = 0; attempt < editAttempts; ++attempt) {
        const Result<Content> read = readContent(path);
        if (!read)
            return read.error();
        // Whether the file still holds what was read.
        const auto unchangedSinceRead = [&]() -> Result<bool> {
            if (beforeEditCheck())
                beforeEditCheck()(path);
            const Result<Content> now = readContent(path);
            if (!now)
                return now.error();
            // Whole contents are compared, so a rewrite with identical bytes counts as unchanged.
            return now.value() == read.value();
        };
        // An empty optional from `change` means nothing needs writing, and edit succeeds without
        // touching the file.
        const Result<std::optional<QByteArray>> changed = change(read.value());
        if (!changed) {
            // A file read halfway through another program's write (Claude Code truncates and rewrites it in
            // place) looks broken: when it reads otherwise now, start over.
            if (const Result<bool> same = unchangedSinceRead(); same && !same.value())
                continue;
            // Reached when the reread fails or matches what was read, so the content really is
            // what `change` refused.
            return changed.error();
        }
        if (!changed.value())
            return {};
        // Attributes are taken only once a write is certain, from the file as it stands then.
        const auto existing = attributes(path);
        if (!existing)
            return existing.error();
        bool changedMeanwhile = false;
        // Handed to write as beforeRename. A difference found there becomes EAGAIN with
        // changedMeanwhile set, which is the only thing that separates a lost race from any other
        // write failure.
        const auto stillAsRead = [&]() -> Result<void> {
            const Result<bool> same = unchangedSinceRead();
            if (!same)
                return same.error();
            if (same.value())
                return {};
            changedMeanwhile = true;
            return Error{EAGAIN, QStringLiteral("%1 changed while it was being edited").arg(path)};
        };
        const Result<void> written =
            write(path, *changed.value(), existing.value(), std::nullopt, path, stillAsRead);
        // Success, and every failure other than a detected concurrent change, ends the edit; only
        // the race retries.
        if (written || !changedMeanwhile)
            return written;
    }
    // Reached only after editAttempts attempts that each ended in a reread showing different
    // content.
    return Error{EAGAIN, QStringLiteral("%1 changed each of the %2 times Quorrel was about to save its edit: "
                                        "another program keeps writing it. It was left as that program wrote "
                                        "it; try again once that program is done")
                             .arg(path)
                             .arg(editAttempts)};
}

Result<void> HookFiles::backUpOnce(const QString& backupPath, const QByteArray& bytes,
                                   const QString& sourcePath) {
    auto backup = attributes(backupPath);
    if (!backup)
        return backup.error();
    // An existing backup is never overwritten, so the first saved copy stays. A symbolic link is
    // skipped too: attributes follows links, so a dangling one would read as absent.
    if (backup.value() || QFileInfo(backupPath).isSymLink())
        return {};
    auto source = attributes(sourcePath);
    if (!source)
        return source.error();
    // The backup copies the source's mode, owner and group, and any ownership error names the
    // source.
    return write(backupPath, bytes, source.value(), std::nullopt, sourcePath);
}

Result<void> HookFiles::write(const QString& path, const QByteArray& bytes, std::optional<Attributes> like,
                              std::optional<mode_t> mode, const QString& ownerOf,
                              const std::function<Result<void>()>& beforeRename) {
    // Settle who may read the temporary file before the content goes in.
    const auto prepare = [&](int fd) -> Result<void> {
        // An explicit mode wins, then the mode of `like`; with neither, no fchmod is made here.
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
        // fchown is called only when the owner or group differ, so a file that already has the
        // original's owner and group needs no further privilege.
        if ((st.st_uid != like->owner || st.st_gid != like->group) &&
            ::fchown(fd, like->owner, like->group) != 0)
            return cannotTakeOwner(errno, path, ownerOf, *like);
        // fchown clears set-id bits; put the mode back as it was.
        if (::fchmod(fd, like->mode) != 0)
            return Error::fromErrno(errno, QStringLiteral("cannot set the permissions of %1").arg(path));
        return {};
    };
    return replaceFileAtomically(path, bytes, prepare, beforeRename);
}

} // namespace quorrel
