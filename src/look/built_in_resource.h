// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <optional>

namespace quorrel {

// The path of a built-in resource ("Mascots/MascotIdle.svg", "icons/sparkles.svg"): compiled in
// (":/Mascots/..."), else the installed share/quorrel folder; nothing when it is in neither place.
std::optional<QString> resolveBuiltInResource(const QString& relativePath);

} // namespace quorrel
