// SPDX-License-Identifier: MIT
#include "bridge/installation_token_store.h"

#include "base/bridge_wire.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorrel {

namespace {

// Anything larger cannot hold a token, however much white space surrounds it; reading stops there.
constexpr qsizetype maxTokenFileBytes = 64 * 1024;

QString errnoText(int errnoValue) {
    return QString::fromLocal8Bit(std::strerror(errnoValue));
}

QString octalMode(mode_t mode) {
    return QStringLiteral("0%1").arg(uint(mode & 07777), 3, 8, QLatin1Char('0'));
}

// RFC 4648 Base64 with the standard alphabet, padding required, nothing skipped.
std::optional<QByteArray> strictBase64Decode(const QByteArray& text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/';
        if (c == '=') {
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt; // a foreign character, or data after padding
        }
    }
    if (padding > 2)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

Result<void> makePrivateFolder(const QString& folder) {
    // Create each missing level with 0700 ourselves, so that no folder of ours is ever wider than that, then
    // re-apply the mode to tighten a folder that already existed.
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return Error::fromErrno(errno, QStringLiteral("cannot create the folder %1").arg(current));
    }
    const QByteArray native = QFile::encodeName(absolute);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return Error::fromErrno(errno, QStringLiteral("cannot create the folder %1").arg(absolute));
    if (!S_ISDIR(info.st_mode))
        return Error{ENOTDIR,
                     QStringLiteral("cannot create the folder %1: a file of that name exists").arg(absolute)};
    if (::chmod(native.constData(), 0700) != 0)
        return Error::fromErrno(errno,
                                QStringLiteral("cannot set the mode of the folder %1 to 0700").arg(absolute));
    return {};
}

bool fillRandom(char* buffer, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::getrandom(buffer + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += size_t(got);
    }
    return true;
}

} // namespace

InstallationTokenStore::InstallationTokenStore(QString path) : m_path(std::move(path)) {}

QString InstallationTokenStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorrel/") + QLatin1String(bridge_wire::tokenFileName);
}

Result<QString> InstallationTokenStore::loadOrCreate() const {
    const QString folder = QFileInfo(m_path).absolutePath();
    if (auto made = makePrivateFolder(folder); !made)
        return made.error();

    const QByteArray native = QFile::encodeName(m_path);
    struct stat existing {};
    if (::lstat(native.constData(), &existing) == 0) {
        if (!isLeftOverByInterruptedStart(existing))
            return loadValidated();
        // An older Quorrel wrote the token into the file after creating it; a crash or a full disk in between
        // left it empty or cut short, which would block every later start. Nobody can be using such a token.
        if (::unlink(native.constData()) != 0 && errno != ENOENT)
            return Error::fromErrno(errno,
                                    QStringLiteral("cannot remove the unfinished token file %1").arg(m_path));
    }

    QByteArray random(tokenByteCount, Qt::Uninitialized);
    if (!fillRandom(random.data(), size_t(random.size())))
        return Error{
            Error::fileWriteUnknown,
            QStringLiteral("cannot create the token file %1: no random bytes available").arg(m_path)};
    const QByteArray token = random.toBase64();

    // The whole token goes into a private temporary file first, which is then linked into place: the token
    // file appears complete or not at all, and link() never replaces a file another first start put there.
    QByteArray temporary =
        QFile::encodeName(folder + QStringLiteral("/.") + QLatin1String(bridge_wire::tokenFileName) +
                          QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return Error::fromErrno(errno, QStringLiteral("cannot create the token file %1").arg(m_path));
    const auto fail = [&](int reason, const QString& what) -> Result<QString> {
        ::close(fd);
        ::unlink(temporary.constData());
        return Error{reason,
                     QStringLiteral("cannot %1 the token file %2: %3").arg(what, m_path, errnoText(reason))};
    };
    // The process umask may have narrowed the mode below 0600; the file must be readable by its owner.
    if (::fchmod(fd, 0600) != 0)
        return fail(errno, QStringLiteral("set the mode of"));
    const char* data = token.constData();
    size_t left = size_t(token.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail(written < 0 ? errno : EIO, QStringLiteral("write"));
        data += written;
        left -= size_t(written);
    }
    if (::fsync(fd) != 0)
        return fail(errno, QStringLiteral("flush"));
    ::close(fd);
    const int linked = ::link(temporary.constData(), native.constData());
    const int linkErrno = errno;
    ::unlink(temporary.constData());
    if (linked != 0) {
        if (linkErrno == EEXIST)
            return loadValidated(); // another instance created it since the check above
        return Error::fromErrno(linkErrno, QStringLiteral("cannot create the token file %1").arg(m_path));
    }
    if (const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return QString::fromLatin1(token);
}

bool InstallationTokenStore::isLeftOverByInterruptedStart(const struct stat& info) const {
    if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0777) != 0600 ||
        info.st_size >= tokenTextLength)
        return false;
    const int fd =
        ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char content[tokenTextLength];
    ssize_t got;
    do {
        got = ::read(fd, content, sizeof content);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 0 || got >= tokenTextLength)
        return false;
    // Only the beginning of a token: Base64 characters and nothing else.
    for (ssize_t i = 0; i < got; ++i) {
        const char c = content[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '/'))
            return false;
    }
    return true;
}

Result<QString> InstallationTokenStore::loadValidated() const {
    const QByteArray native = QFile::encodeName(m_path);
    const auto noPermission = [&](const QString& reason) {
        return Error{Error::fileReadNoPermission, QStringLiteral("token file %1 %2").arg(m_path, reason)};
    };
    const auto corrupt = [&](const QString& reason) {
        return Error{Error::fileReadCorruptFile, QStringLiteral("token file %1 %2").arg(m_path, reason)};
    };

    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return noPermission(QStringLiteral("cannot be examined: ") + errnoText(errno));
    if (S_ISLNK(info.st_mode))
        return noPermission(QStringLiteral("is a symbolic link, not a regular file"));
    if (!S_ISREG(info.st_mode))
        return noPermission(QStringLiteral("is not a regular file"));
    if (info.st_uid != ::getuid())
        return noPermission(QStringLiteral("is owned by user id %1, not by the current user (%2)")
                                .arg(info.st_uid)
                                .arg(::getuid()));
    if ((info.st_mode & 0777) != 0600)
        return noPermission(
            QStringLiteral("has mode %1; it must be 0600").arg(octalMode(info.st_mode & 0777)));

    // Read through a descriptor that is still the file examined above, so that a swap in between is caught;
    // O_NONBLOCK keeps a FIFO swapped in meanwhile from hanging the start.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return noPermission(QStringLiteral("cannot be opened: ") + errnoText(errno));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
        ::close(fd);
        return noPermission(QStringLiteral("was replaced while it was being read"));
    }
    QByteArray content;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int reason = errno;
            ::close(fd);
            return Error::fromErrno(reason, QStringLiteral("cannot read the token file %1").arg(m_path));
        }
        if (got == 0)
            break;
        content.append(chunk, got);
        if (content.size() > maxTokenFileBytes) {
            ::close(fd);
            return corrupt(QStringLiteral("is far too large to hold a token"));
        }
    }
    ::close(fd);

    const QString text = QString::fromUtf8(content);
    if (text.toUtf8() != content)
        return corrupt(QStringLiteral("is not UTF-8 text"));
    const QString trimmed = text.trimmed();
    const auto decoded = strictBase64Decode(trimmed.toLatin1());
    if (!decoded)
        return corrupt(QStringLiteral("does not hold a Base64 token"));
    if (decoded->size() != tokenByteCount)
        return corrupt(
            QStringLiteral("holds %1 bytes; a token has %2").arg(decoded->size()).arg(tokenByteCount));
    return trimmed;
}

} // namespace quorrel
