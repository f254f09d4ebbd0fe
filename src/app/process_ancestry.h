// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

namespace quorrel {

// Whether `ancestor` is `pid` itself or one of its parents, read from <procRoot>/<pid>/stat: a terminal's
// window names the terminal's process, and the agent runs somewhere below it. Process 1 and the idle process
// 0 are nobody's ancestor here: every process descends from them.
bool isSelfOrAncestor(qint64 ancestor, qint64 pid, const QString& procRoot = QStringLiteral("/proc"));

} // namespace quorrel
