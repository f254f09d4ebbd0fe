// SPDX-License-Identifier: MIT
#include "app/process_ancestry.h"

#include <QByteArray>
#include <QFile>
#include <optional>

namespace quorrel {
namespace {

// Field 4 of /proc/<pid>/stat, counted after the command name's closing parenthesis (the name may hold
// spaces and parentheses).
std::optional<qint64> parentOf(qint64 pid, const QString& procRoot) {
    QFile stat(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool valid = false;
    const qint64 parent = fields.at(1).toLongLong(&valid);
    return valid ? std::optional<qint64>(parent) : std::nullopt;
}

} // namespace

bool isSelfOrAncestor(qint64 ancestor, qint64 pid, const QString& procRoot) {
    if (ancestor <= 1 || pid <= 1)
        return false;
    // A chain of processes is short; the bound only guards against a /proc that loops.
    for (int depth = 0; depth < 256 && pid > 1; ++depth) {
        if (pid == ancestor)
            return true;
        const std::optional<qint64> parent = parentOf(pid, procRoot);
        if (!parent)
            return false;
        pid = *parent;
    }
    return false;
}

} // namespace quorrel
