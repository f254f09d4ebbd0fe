// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace quorrel {

// Follows one append-only text file (a transcript) by the lines added to it: each call reads only the bytes
// appended since the previous one and hands over every whole line. The file is reopened for every read, so a
// thousand followed files hold no descriptor; it must be a regular file owned by this user, reached without
// a symbolic link as its last part. A line longer than the bound is skipped as it streams past, never held.
//
// A file that shrank (truncated) or is another file now (replaced, a new inode at the path) is followed from
// its new end: what it holds then may be old history, and replaying history could report a turn ended long
// ago as if it had ended now. A line missed that way costs a little truth; a replayed one would tell a lie.
class AppendedLineReader {
public:
    using LineHandler = std::function<void(QByteArrayView line)>;

    static constexpr qsizetype defaultMaxLineBytes = qsizetype(1) << 20;
    static constexpr qsizetype defaultMaxReadBytes = qsizetype(4) << 20;

    // `maxReadBytes`: at most this much is read per call, so that a sudden burst of megabytes never holds up
    // the thread; readAppended() then says that more is waiting.
    explicit AppendedLineReader(QString path, qsizetype maxLineBytes = defaultMaxLineBytes,
                                qsizetype maxReadBytes = defaultMaxReadBytes);

    enum class StartAt { end, beginning };
    // Opens the file and starts at its current end, or at its beginning: a file that was not there yet when
    // following began holds nothing but what was written since.
    Result<void> start(StartAt where = StartAt::end);

    enum class Progress { caughtUp, moreWaiting };
    // Reads what was appended and calls `line` for each whole line (without its line feed). An error when
    // the file can no longer be followed (gone, replaced by something that is not a plain file of ours).
    Result<Progress> readAppended(const LineHandler& line);

    const QString& path() const { return m_path; }
    qint64 offset() const { return m_offset; }

private:
    // A descriptor of the file, with what fstat said of it in `info`.
    Result<int> open(struct stat& info) const;
    // Starts over at the end of the file `info` describes.
    void followFromEnd(const struct stat& info);

    QString m_path;
    qsizetype m_maxLineBytes;
    qsizetype m_maxReadBytes;
    qint64 m_offset = 0;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QByteArray m_partial;    // the start of a line whose end has not been written yet
    bool m_skipping = false; // inside a line longer than the bound: drop bytes up to its end
};

} // namespace quorrel
