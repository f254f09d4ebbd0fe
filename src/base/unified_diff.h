// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

namespace quorrel {

// The lines of a unified diff turning `before` into `after`: "@@ -a,b +c,d @@" hunk headers, then each line
// prefixed with ' ' (kept), '-' (removed) or '+' (added), with up to `context` kept lines around each change.
// Texts too long to compare line by line within a bounded effort are shown as all of `before` removed and all
// of `after` added. Empty when the texts are equal.
QStringList unifiedDiff(const QString& before, const QString& after, int context = 3);

} // namespace quorrel
