// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

namespace quorrel {

// `pid`, its parent, its parent's parent, ... as /proc (`procRoot`) tells them, up to but not including pid
// 1, at most `max` of them. Empty when `pid` is not a running process's.
QList<qint64> processAndAncestors(qint64 pid, const QString& procRoot = QStringLiteral("/proc"),
                                  int max = 64);

// Whether `ancestor` is `pid` itself or one of its parents: a terminal's window names the terminal's process,
// and the agent runs somewhere below it. Process 1 and the idle process 0 are nobody's ancestor here: every
// process descends from them.
bool isSelfOrAncestor(qint64 ancestor, qint64 pid, const QString& procRoot = QStringLiteral("/proc"));

} // namespace quorrel
