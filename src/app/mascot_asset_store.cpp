// SPDX-License-Identifier: MIT
#include "app/mascot_asset_store.h"

#include "base/enum_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quorrel {

namespace {

// The extension of a file name as a person reads it: what follows the last dot, unless that dot starts the
// name (".png" is a hidden file without extension).
QString extensionOf(const QString& fileName) {
    // lastIndexOf gives -1 when there is no dot and 0 for a leading dot, and both give an empty
    // extension. For example, "a.tar.gz" gives "gz", ".png" gives "", and "photo." gives "".
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.mid(dot + 1) : QString();
}

// Uses the same dot rule as extensionOf. "idle.png" gives "idle", a bare "idle" stays "idle", and
// ".png" stays whole, so it never matches a slot's base name.
QString nameWithoutExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.left(dot) : fileName;
}

// Every entry of the folder, hidden ones included, in the order the file system lists them; nothing when the
// folder cannot be listed.
QStringList listing(const QString& directory) {
    const QDir dir(directory);
    // A missing folder lists as empty, so asset() finds nothing and clear() has nothing to remove.
    if (!dir.exists())
        return {};
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDir::Unsorted);
}

// Creates each ancestor in turn and accepts EEXIST at every step. Starting the search at 1 skips
// the leading slash of the absolute path, so "/home/u/Q" makes "/home", then "/home/u", then
// "/home/u/Q". The mode is still reduced by the umask.
Result<void> makePath(const QString& directory) {
    const QString clean = QDir::cleanPath(QDir(directory).absolutePath());
    qsizetype from = 1;
    while (true) {
        const qsizetype slash = clean.indexOf(u'/', from);
        const QString part = slash < 0 ? clean : clean.left(slash);
        const QByteArray native = QFile::encodeName(part);
        if (::mkdir(native.constData(), 0777) != 0 && errno != EEXIST)
            return Error::fromErrno(errno, QStringLiteral("cannot create the folder ") + part);
        if (slash < 0)
            break;
        from = slash + 1;
    }
    // EEXIST also comes from an existing non-folder, so the whole path is checked once more. stat
    // follows links, so a link to a folder passes.
    struct stat info {};
    if (::stat(QFile::encodeName(clean).constData(), &info) != 0)
        return Error::fromErrno(errno, QStringLiteral("cannot create the folder ") + clean);
    if (!S_ISDIR(info.st_mode))
        return Error::fromErrno(ENOTDIR, QStringLiteral("cannot create the folder ") + clean);
    return {};
}

// lstat does not follow links, so a symbolic link is unlinked itself. Only a real folder is
// removed with its contents.
Result<void> removeEntry(const QString& path) {
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) != 0)
        return Error::fromErrno(errno, QStringLiteral("cannot remove ") + path);
    if (S_ISDIR(info.st_mode)) {
        if (!QDir(path).removeRecursively())
            return Error{Error::other, QStringLiteral("cannot remove the folder ") + path};
        return {};
    }
    if (::unlink(native.constData()) != 0)
        return Error::fromErrno(errno, QStringLiteral("cannot remove ") + path);
    return {};
}

} // namespace

std::optional<MascotMediaKind> mascotMediaKind(const QString& extension) {
    // Lowercasing first means "GIF", "Gif" and "gif" all give animatedGIF.
    const QString lower = extension.toLower();
    if (lower == u"png" || lower == u"jpg" || lower == u"jpeg")
        return MascotMediaKind::staticImage;
    if (lower == u"gif")
        return MascotMediaKind::animatedGIF;
    if (lower == u"mp4" || lower == u"mov" || lower == u"m4v")
        return MascotMediaKind::video;
    return std::nullopt;
}

AgentSessionState toSessionState(MascotSlot slot) {
    switch (slot) {
    case MascotSlot::idle:
        return AgentSessionState::idle;
    case MascotSlot::working:
        return AgentSessionState::working;
    case MascotSlot::needsInput:
        return AgentSessionState::needsInput;
    }
    // Reached only for a value outside the enumerators, since every slot returns inside the
    // switch.
    return AgentSessionState::idle;
}

MascotSlot mascotSlot(AgentSessionState state) {
    switch (state) {
    case AgentSessionState::idle:
    case AgentSessionState::ended:
        return MascotSlot::idle;
    case AgentSessionState::working:
        return MascotSlot::working;
    case AgentSessionState::needsInput:
    case AgentSessionState::error:
        return MascotSlot::needsInput;
    }
    return MascotSlot::idle;
}

QString baseName(MascotSlot slot) {
    static constexpr EnumText<MascotSlot> baseNames[] = {
        {MascotSlot::idle, "idle"},
        {MascotSlot::working, "working"},
        {MascotSlot::needsInput, "needsInput"},
    };
    // Compilation fails if a MascotSlot value has no row in the table above.
    static_assert(hasRowForEveryValue(baseNames));
    return textOf(baseNames, slot);
}

QString description(MascotAssetError error) {
    switch (error) {
    case MascotAssetError::unsupportedType:
        return QStringLiteral("Unsupported file type. Use PNG, JPG, GIF, MP4, or MOV.");
    case MascotAssetError::tooLarge:
        // With the default limit, 200'000'000 / 1'000'000 gives "200 MB".
        return QStringLiteral("File is larger than %1 MB.")
            .arg(MascotAssetStore::defaultSizeLimit / 1'000'000);
    }
    return QString();
}

MascotAssetStore::MascotAssetStore(QString directory, qint64 sizeLimit)
    : m_directory(std::move(directory)), m_sizeLimit(sizeLimit) {}

QString MascotAssetStore::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorrel/Mascots");
}

Error MascotAssetStore::error(MascotAssetError error) {
    // A too-large file carries EFBIG as its code, and an unsupported type carries invalidData.
    return Error{error == MascotAssetError::tooLarge ? EFBIG : Error::invalidData, description(error)};
}

// Both refusals are checked before the folder is created or cleared, which keeps a refused file
// from touching the folder. The slot's old file must be removed first because QFile::copy does not
// overwrite an existing destination; this also replaces idle.gif when idle.png is saved.
Result<MascotAsset> MascotAssetStore::save(const QString& sourcePath, AgentSessionState state) const {
    const QString extension = extensionOf(QFileInfo(sourcePath).fileName());
    const std::optional<MascotMediaKind> kind = mascotMediaKind(extension);
    if (!kind)
        return error(MascotAssetError::unsupportedType);

    struct stat info {};
    if (::stat(QFile::encodeName(sourcePath).constData(), &info) != 0)
        return Error::fromErrno(errno, QStringLiteral("cannot read ") + sourcePath);
    // stat follows links, so the limit applies to the size of the file a link points to.
    if (static_cast<qint64>(info.st_size) > m_sizeLimit)
        return error(MascotAssetError::tooLarge);

    if (Result<void> made = makePath(m_directory); !made)
        return made.error();
    if (Result<void> cleared = clear(state); !cleared)
        return cleared.error();

    const QString destination =
        QDir(m_directory).filePath(baseName(mascotSlot(state)) + QStringLiteral(".") + extension);
    QFile source(sourcePath);
    if (!source.copy(destination))
        return Error{
            Error::fileWriteUnknown,
            QStringLiteral("cannot copy %1 to %2: %3").arg(sourcePath, destination, source.errorString())};
    return MascotAsset{destination, *kind};
}

std::optional<MascotAsset> MascotAssetStore::asset(AgentSessionState state) const {
    const QString base = baseName(mascotSlot(state));
    const QDir dir(m_directory);
    // The first entry in listing order whose base matches decides the result. An entry with an
    // unusable extension, such as a bare "idle", ends the search with nothing instead of looking
    // further.
    for (const QString& entry : listing(m_directory)) {
        if (nameWithoutExtension(entry) != base)
            continue;
        const std::optional<MascotMediaKind> kind = mascotMediaKind(extensionOf(entry));
        if (!kind)
            return std::nullopt;
        return MascotAsset{dir.filePath(entry), *kind};
    }
    return std::nullopt;
}

Result<void> MascotAssetStore::clear(AgentSessionState state) const {
    const QString base = baseName(mascotSlot(state));
    const QDir dir(m_directory);
    // Matches every extension and also a folder of the slot's name. On the first failure it
    // returns, and entries already removed stay removed.
    for (const QString& entry : listing(m_directory)) {
        if (nameWithoutExtension(entry) != base)
            continue;
        if (Result<void> removed = removeEntry(dir.filePath(entry)); !removed)
            return removed;
    }
    return {};
}

} // namespace quorrel
