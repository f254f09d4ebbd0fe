// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>

namespace quorrel {

// Deepest nesting of arrays and objects accepted from any file or peer: far beyond what real payloads and
// settings use, far below what exhausts a thread's stack when a value that deep is copied, compared or
// printed (each of those recurses once per level).
inline constexpr int maxJsonNestingDepth = 512;

// Whether the arrays and objects of the JSON text `text` nest no deeper than `maxDepth`. A quick scan that
// knows strings and their escapes and nothing else: it says nothing about whether the text is valid JSON.
// Run it before parsing anything that comes from outside.
bool jsonNestingWithin(QByteArrayView text, int maxDepth = maxJsonNestingDepth);

} // namespace quorrel
