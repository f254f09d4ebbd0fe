#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace quorrel {

// Deepest nesting of arrays and objects accepted from any file or peer; far beyond what real payloads and
// settings use, far below what would exhaust a thread's stack when the value is copied or printed.
inline constexpr int maxJsonNestingDepth = 512;

// Why the JSON text `bytes` cannot be read and written back without losing something of the user's, or
// nothing when it can: a key that appears twice in one object (a parser keeps only one of them), an integer
// too large for 64 bits (it would come back in floating-point form, e.g. 1.2345678901234568e+29), or nesting
// deeper than maxJsonNestingDepth. Also reports text that is not JSON at all.
std::optional<QString> whyJsonCannotBeRewritten(const QByteArray& bytes);

} // namespace quorrel
