// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <functional>

namespace quorrel {

// Wall-clock source, injectable so that time-based rules are tested without waiting.
using Clock = std::function<QDateTime()>;

inline QDateTime systemNow() {
    return QDateTime::currentDateTimeUtc();
}

} // namespace quorrel
