// SPDX-License-Identifier: MIT
#include "base/shell_word.h"

#include <string_view>

namespace quorrel {

namespace {

// Characters that stand for themselves outside quotes wherever they are in a word.
bool plain(QChar c) {
    // Any non-ASCII character makes the whole word be refused rather than guessed at.
    if (c.unicode() >= 0x80)
        return false;
    const char ascii = char(c.unicode());
    // Whitespace, quotes, $, `, glob characters, ~, #, ; and & are all missing from this list, so
    // any of them outside quotes refuses the word.
    return (ascii >= 'a' && ascii <= 'z') || (ascii >= 'A' && ascii <= 'Z') ||
           (ascii >= '0' && ascii <= '9') ||
           std::string_view("-_./=:,+@%^").find(ascii) != std::string_view::npos;
}

} // namespace

std::optional<QString> literalShellWord(QStringView word) {
    if (word.isEmpty())
        return std::nullopt;
    QString text;
    qsizetype i = 0;
    const qsizetype n = word.size();
    while (i < n) {
        const QChar c = word[i];
        if (c == u'\'') {
            // Single quotes have no escapes: the text runs to the next quote, so 'a\b' gives a\b.
            const qsizetype close = word.indexOf(u'\'', i + 1);
            if (close < 0)
                return std::nullopt;
            text += word.sliced(i + 1, close - i - 1);
            i = close + 1;
        } else if (c == u'"') {
            ++i;
            for (;;) {
                if (i >= n)
                    return std::nullopt;
                const QChar d = word[i];
                if (d == u'"')
                    break;
                // An unescaped $ or ` inside double quotes would start an expansion, so the word
                // is refused.
                if (d == u'$' || d == u'`')
                    return std::nullopt;
                if (d == u'\\') {
                    if (i + 1 >= n)
                        return std::nullopt;
                    const QChar e = word[i + 1];
                    if (e == u'\n')
                        return std::nullopt;
                    // Only these four lose their backslash. With any other, e.g. \a, the backslash
                    // is appended below and the next character is read normally on the next pass.
                    if (e == u'"' || e == u'\\' || e == u'$' || e == u'`') {
                        text += e;
                        i += 2;
                        continue;
                    }
                }
                text += d;
                ++i;
            }
            ++i; // the closing quote
        } else if (c == u'\\') {
            // Outside quotes, a backslash takes the next character as it is, so \* gives *.
            // Backslash-newline is a line continuation and is refused, as is a trailing backslash.
            if (i + 1 >= n || word[i + 1] == u'\n')
                return std::nullopt;
            text += word[i + 1];
            i += 2;
        } else if (plain(c)) {
            text += c;
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return text;
}

} // namespace quorrel
