// SPDX-License-Identifier: MIT
#include "model/rfc3339.h"

namespace quorrel {

namespace {

// Reads exactly `count` decimal digits starting at `at`; the caller's length check keeps the range
// inside `text`. `out` is left untouched on failure.
bool readDigits(std::string_view text, size_t at, size_t count, int& out) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

} // namespace

// Accepts only the two fixed-length forms: no fractional seconds, no lowercase 't' or 'z', no
// space separator. The result is the same instant in UTC.
std::optional<QDateTime> parseRfc3339(std::string_view text) {
    // yyyy-mm-ddThh:mm:ss followed by Z (20 characters) or +hh:mm / -hh:mm (25 characters).
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!readDigits(text, 0, 4, year) || text[4] != '-' || !readDigits(text, 5, 2, month) || text[7] != '-' ||
        !readDigits(text, 8, 2, day) || text[10] != 'T' || !readDigits(text, 11, 2, hour) ||
        text[13] != ':' || !readDigits(text, 14, 2, minute) || text[16] != ':' ||
        !readDigits(text, 17, 2, second))
        return std::nullopt;

    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z')
            return std::nullopt;
    } else {
        const char sign = text[19];
        int offsetHours, offsetMinutes;
        if ((sign != '+' && sign != '-') || !readDigits(text, 20, 2, offsetHours) || text[22] != ':' ||
            !readDigits(text, 23, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // "-05:30" gives (5*60+30)*60*-1 = -19800 seconds.
        offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60 * (sign == '-' ? -1 : 1);
    }

    // Out-of-range fields such as month 13, hour 24 or February 30 make the date or time invalid.
    const QDate date(year, month, day);
    // A leap second (":60") has no representation here; it is rejected like any other invalid time.
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The wall time is read at the given offset, and toUTC() then shifts it: 10:00-05:30 becomes
    // 15:30Z.
    const QDateTime local(date, time, Qt::OffsetFromUTC, offsetSeconds);
    if (!local.isValid())
        return std::nullopt;
    return local.toUTC();
}

QString formatRfc3339(const QDateTime& time) {
    // Writes whole seconds in the Z form and drops any milliseconds; for four-digit years the
    // result is accepted by parseRfc3339().
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

} // namespace quorrel
