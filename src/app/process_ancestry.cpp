// SPDX-License-Identifier: MIT
#include "app/process_ancestry.h"

#include <QFile>

namespace quorrel {

namespace {

// The parent's pid from /proc/PID/stat: "pid (comm) state ppid ...", where comm may hold anything, ')' too.
qint64 parentOf(qint64 pid, const QString& procRoot) {
    QFile stat(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.read(4096);
    const qsizetype commEnd = line.lastIndexOf(')');
    if (commEnd < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(commEnd + 2).split(' ');
    if (fields.size() < 2)
        return 0;
    bool ok = false;
    const qint64 parent = fields[1].toLongLong(&ok);
    return ok ? parent : 0;
}

} // namespace

QList<qint64> processAndAncestors(qint64 pid, const QString& procRoot, int max) {
    QList<qint64> chain;
    if (pid <= 1 || !QFile::exists(procRoot + QLatin1Char('/') + QString::number(pid)))
        return chain;
    while (pid > 1 && chain.size() < max && !chain.contains(pid)) {
        chain.append(pid);
        pid = parentOf(pid, procRoot);
    }
    return chain;
}

bool isSelfOrAncestor(qint64 ancestor, qint64 pid, const QString& procRoot) {
    if (ancestor <= 1 || pid <= 1)
        return false;
    // A chain of processes is short; the bound only guards against a /proc that loops.
    return pid == ancestor || processAndAncestors(pid, procRoot, 256).contains(ancestor);
}

} // namespace quorrel
