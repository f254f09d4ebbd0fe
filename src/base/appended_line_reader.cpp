// SPDX-License-Identifier: MIT
#include "base/appended_line_reader.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorrel {

namespace {

// Closes the descriptor on scope exit, so start() and the early returns in readAppended() never
// leak one.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Size of the stack buffer that readAppended() reads into; one pread fills at most this much.
constexpr qsizetype chunkBytes = 64 * 1024;

} // namespace

AppendedLineReader::AppendedLineReader(QString path, qsizetype maxLineBytes, qsizetype maxReadBytes)
    : m_path(std::move(path)), m_maxLineBytes(maxLineBytes), m_maxReadBytes(maxReadBytes) {}

// Checks run in this order: absolute path, open with O_NOFOLLOW (a symbolic link as the last part
// fails with ELOOP and is reported as such), then fstat on the open descriptor, so the
// regular-file and owner checks apply to what was actually opened. Each failure closes the
// descriptor itself, since no Descriptor wraps it yet.
Result<int> AppendedLineReader::open(struct stat& info) const {
    if (m_path.isEmpty() || !m_path.startsWith(QLatin1Char('/')))
        return Error{Error::invalidData, QStringLiteral("not an absolute path: ") + m_path};
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            return Error{Error::invalidData, QStringLiteral("a symbolic link: ") + m_path};
        return Error::fromErrno(error, QStringLiteral("cannot open ") + m_path);
    }
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return Error::fromErrno(error, QStringLiteral("cannot look at ") + m_path);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error{Error::invalidData, QStringLiteral("not a regular file: ") + m_path};
    }
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        return Error{Error::invalidData, QStringLiteral("owned by another user: ") + m_path};
    }
    return fd;
}

// Records the file's identity and size as the point to read from, and drops any half-read line or
// skip state from the previous file.
void AppendedLineReader::followFromEnd(const struct stat& info) {
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_offset = info.st_size;
    m_partial.clear();
    m_skipping = false;
}

Result<void> AppendedLineReader::start(StartAt where) {
    struct stat info {};
    const Result<int> fd = open(info);
    if (!fd)
        return fd.error();
    const Descriptor file(fd.value());
    followFromEnd(info);
    // Identity was recorded first, so reading from 0 still detects a later replacement or
    // truncation.
    if (where == StartAt::beginning)
        m_offset = 0;
    return {};
}

Result<AppendedLineReader::Progress> AppendedLineReader::readAppended(const LineHandler& line) {
    struct stat info {};
    const Result<int> fd = open(info);
    if (!fd)
        return fd.error();
    const Descriptor file(fd.value());
    // A different device or inode, or a size below the offset, means replaced or truncated:
    // restart at the new end and read nothing this call.
    if (info.st_dev != m_device || info.st_ino != m_inode || info.st_size < m_offset) {
        followFromEnd(info);
        return Progress::caughtUp;
    }

    char chunk[chunkBytes];
    // With the defaults (4 MiB budget, 64 KiB chunks) one call makes at most 64 full reads before
    // reporting moreWaiting.
    qint64 budget = m_maxReadBytes;
    while (m_offset < info.st_size && budget > 0) {
        const qint64 want = std::min<qint64>({qint64(chunkBytes), info.st_size - m_offset, budget});
        const ssize_t got = ::pread(file.get(), chunk, size_t(want), off_t(m_offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Error::fromErrno(errno, QStringLiteral("cannot read ") + m_path);
        }
        if (got == 0)
            break; // shrank since fstat: the next call sees it
        m_offset += got;
        budget -= got;
        const char* begin = chunk;
        const char* const end = chunk + got;
        while (begin < end) {
            const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', size_t(end - begin)));
            const char* const stop = feed ? feed : end;
            if (!m_skipping) {
                // Overlong line: with a bound of 10, 6 buffered bytes and 5 more without a feed
                // make 11 > 10, so the buffer is dropped and bytes are skipped up to the next line
                // feed.
                if (m_partial.size() + (stop - begin) > m_maxLineBytes) {
                    m_partial.clear();
                    m_skipping = true;
                } else if (feed && m_partial.isEmpty()) {
                    line(QByteArrayView(begin, stop - begin));
                } else {
                    m_partial.append(begin, stop - begin);
                    if (feed) {
                        line(m_partial);
                        m_partial.clear();
                    }
                }
            }
            // The line feed ends any skipped line, so the bytes after it start a fresh line.
            if (feed)
                m_skipping = false;
            begin = feed ? feed + 1 : end;
        }
    }
    // A line cut short by a bound keeps no more than the bound; memory stays bounded whatever the file.
    if (m_partial.capacity() > 2 * m_maxLineBytes)
        m_partial.squeeze();
    // moreWaiting only when the budget stopped the loop before the size fstat reported.
    return m_offset < info.st_size ? Progress::moreWaiting : Progress::caughtUp;
}

} // namespace quorrel
