// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

namespace quorrel {

// `pid`, its parent, its parent's parent, ... as /proc (`procRoot`) tells them, up to but not including pid
// 1, at most `max` of them. Empty when `pid` is not a running process's.
QList<qint64> processAndAncestors(qint64 pid, const QString& procRoot = QStringLiteral("/proc"),
                                  int max = 64);

} // namespace quorrel
