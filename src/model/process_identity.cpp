// SPDX-License-Identifier: MIT
#include "model/process_identity.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace quorrel {

namespace {

// /proc files are small; reading stops at the bound whatever they hold. Plain system calls, so that the
// reason of a failure (errno) is kept.
Result<QByteArray> readSmall(const QString& path) {
    // O_CLOEXEC keeps the descriptor out of child processes started later, and O_NOCTTY stops it
    // from becoming the controlling terminal.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Error::fromErrno(errno, QStringLiteral("cannot open ") + path);
    // At most 4096 bytes are read, so a longer file yields only its start.
    QByteArray text(4096, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, size_t(text.size() - got));
        // A read interrupted by a signal is retried rather than reported as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved first because close() may overwrite it.
            const int error = errno;
            ::close(fd);
            return Error::fromErrno(error, QStringLiteral("cannot read ") + path);
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    // Shrinks the buffer to the bytes actually read.
    text.truncate(got);
    return text;
}

std::optional<quint64> parseDecimal(QByteArrayView text) {
    // More than 20 digits cannot fit in 64 bits; 20-digit values above the maximum are caught by
    // the overflow check below.
    if (text.isEmpty() || text.size() > 20)
        return std::nullopt;
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const quint64 digit = quint64(c - '0');
        // Rejects a digit that would push value*10+digit past the 64-bit maximum: value
        // 1844674407370955161 with digit 6 is above (max-6)/10 = 1844674407370955160, so it fails,
        // while digit 5 passes and gives exactly the maximum.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<quint64> ProcessIdentity::parseStartTicks(QByteArrayView stat) {
    // The last ')' is used because the command name may itself contain ')' and spaces.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After ") " come field 3 (state) onwards; the start time is field 22.
    qsizetype at = close + 1;
    // Fields are split on runs of spaces or newlines, counting from 3 right after the parenthesis;
    // text ending before field 22 yields nothing.
    for (int field = 3; at < stat.size(); ++field) {
        while (at < stat.size() && (stat[at] == ' ' || stat[at] == '\n'))
            ++at;
        if (at == stat.size())
            break;
        qsizetype end = at;
        while (end < stat.size() && stat[end] != ' ' && stat[end] != '\n')
            ++end;
        if (field == 22)
            return parseDecimal(stat.sliced(at, end - at));
        at = end;
    }
    return std::nullopt;
}

std::optional<uint> ProcessIdentity::parseRealUid(QByteArrayView status) {
    for (qsizetype at = 0; at < status.size();) {
        qsizetype end = status.indexOf('\n', at);
        if (end < 0)
            end = status.size();
        const QByteArrayView line = status.sliced(at, end - at);
        at = end + 1;
        // Only the first "Uid:" line counts; every other line is skipped.
        if (!line.startsWith("Uid:"))
            continue;
        // Takes the text after "Uid:" up to the first tab or space, so
        // "Uid:\t1000\t1000\t1000\t1000" gives 1000.
        const QByteArrayView rest = line.sliced(4).trimmed();
        qsizetype digits = 0;
        while (digits < rest.size() && rest[digits] != '\t' && rest[digits] != ' ')
            ++digits;
        const std::optional<quint64> uid = parseDecimal(rest.first(digits));
        // A number too large for uint is rejected rather than truncated.
        if (!uid || *uid > std::numeric_limits<uint>::max())
            return std::nullopt;
        return uint(*uid);
    }
    return std::nullopt;
}

Result<ProcessIdentity> ProcessIdentity::lookUp(qint32 pid, const QString& procRoot) {
    // A pid of zero or below is reported as ESRCH, so isGone() treats it as a process that does
    // not exist.
    if (pid <= 0)
        return Error{ESRCH, QStringLiteral("no process %1").arg(pid)};
    const QString folder = procRoot + QLatin1Char('/') + QString::number(pid);
    const Result<QByteArray> stat = readSmall(folder + QStringLiteral("/stat"));
    // The errno-based error is passed on unchanged, so isGone() can still tell ENOENT from other
    // failures.
    if (!stat)
        return stat.error();
    const Result<QByteArray> status = readSmall(folder + QStringLiteral("/status"));
    if (!status)
        return status.error();
    const std::optional<quint64> start = parseStartTicks(stat.value());
    const std::optional<uint> uid = parseRealUid(status.value());
    // Files that were read but cannot be parsed give invalidData, which isGone() does not count as
    // an exit.
    if (!start || !uid)
        return Error{Error::invalidData, QStringLiteral("cannot make out process %1 in ").arg(pid) + folder};
    return ProcessIdentity{*uid, *start};
}

std::optional<ProcessIdentity> ProcessIdentity::read(qint32 pid, const QString& procRoot) {
    Result<ProcessIdentity> identity = lookUp(pid, procRoot);
    if (!identity)
        return std::nullopt;
    return identity.value();
}

} // namespace quorrel
