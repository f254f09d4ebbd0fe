// SPDX-License-Identifier: MIT
#include "model/process_identity.h"

#include <QFile>
#include <limits>

namespace quorrel {

namespace {

// /proc files are small; reading stops at the bound whatever they hold.
std::optional<QByteArray> readSmall(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    return file.read(4096);
}

std::optional<quint64> parseDecimal(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 20)
        return std::nullopt;
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const quint64 digit = quint64(c - '0');
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<quint64> ProcessIdentity::parseStartTicks(QByteArrayView stat) {
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After ") " come field 3 (state) onwards; the start time is field 22.
    qsizetype at = close + 1;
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
        if (!line.startsWith("Uid:"))
            continue;
        const QByteArrayView rest = line.sliced(4).trimmed();
        qsizetype digits = 0;
        while (digits < rest.size() && rest[digits] != '\t' && rest[digits] != ' ')
            ++digits;
        const std::optional<quint64> uid = parseDecimal(rest.first(digits));
        if (!uid || *uid > std::numeric_limits<uint>::max())
            return std::nullopt;
        return uint(*uid);
    }
    return std::nullopt;
}

std::optional<ProcessIdentity> ProcessIdentity::read(qint32 pid, const QString& procRoot) {
    if (pid <= 0)
        return std::nullopt;
    const QString folder = procRoot + QLatin1Char('/') + QString::number(pid);
    const std::optional<QByteArray> stat = readSmall(folder + QStringLiteral("/stat"));
    const std::optional<QByteArray> status = readSmall(folder + QStringLiteral("/status"));
    if (!stat || !status)
        return std::nullopt;
    const std::optional<quint64> start = parseStartTicks(*stat);
    const std::optional<uint> uid = parseRealUid(*status);
    if (!start || !uid)
        return std::nullopt;
    return ProcessIdentity{*uid, *start};
}

} // namespace quorrel
