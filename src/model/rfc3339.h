// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <string_view>

namespace quorrel {

// Reads an internet date-time with whole seconds and a zone designator: "Z" or "+hh:mm"/"-hh:mm".
// Fractional seconds, a space instead of "T" and every other variation are rejected.
std::optional<QDateTime> parseRfc3339(std::string_view text);

// Writes the instant in UTC with whole seconds, e.g. "2025-03-01T09:30:00Z".
QString formatRfc3339(const QDateTime& time);

} // namespace quorrel
