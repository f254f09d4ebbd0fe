// SPDX-License-Identifier: MIT
#pragma once

#include "base/json_nesting.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace quorrel {

// Why the JSON text `bytes` cannot be read and written back without losing something of the user's, or
// nothing when it can: a key that appears twice in one object (a parser keeps only one of them), an integer
// too large for 64 bits (it would come back in floating-point form, e.g. 1.2345678901234568e+29), or nesting
// deeper than maxJsonNestingDepth. Also reports text that is not JSON at all.
std::optional<QString> whyJsonCannotBeRewritten(const QByteArray& bytes);

} // namespace quorrel
