// SPDX-License-Identifier: MIT
#include "base/visible_text.h"

#include <QChar>
#include <QStringList>

namespace quorrel {

namespace {

// Named so that a warning lists at most this many characters; more are counted.
constexpr qsizetype namedInWarning = 8;

bool within(char32_t c, char32_t first, char32_t last) {
    return c >= first && c <= last;
}

// Characters Unicode marks as default-ignorable (drawn as nothing when not supported) that are not format
// characters: fillers, joiners and variation selectors, which can hide letters or a whole message in a string
// that looks short.
bool ignorableNonFormat(char32_t c) {
    return c == 0x034F || within(c, 0x115F, 0x1160) || within(c, 0x17B4, 0x17B5) ||
           within(c, 0x180B, 0x180F) || c == 0x3164 || within(c, 0xFE00, 0xFE0F) || c == 0xFFA0 ||
           within(c, 0xFFF0, 0xFFF8) || within(c, 0x2060, 0x206F) || within(c, 0xE0000, 0xE0FFF);
}

// A text or emoji presentation selector right after a symbol only chooses how that symbol is drawn
// ("⚠️"); after anything else (a letter, another selector) it draws nothing and would hide a character.
bool presentationSelector(char32_t c) {
    return c == 0xFE0E || c == 0xFE0F;
}

} // namespace

bool VisibleText::isHidden(char32_t c) {
    if (c < 0x20 || within(c, 0x7F, 0x9F))
        return true;
    if (c < 0x7F)
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return ignorableNonFormat(c);
    }
}

QString VisibleText::escapeOf(char32_t c) {
    return QStringLiteral("<U+") + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0') +
           QLatin1Char('>');
}

QString VisibleText::operator()(QStringView text, Lines lines) {
    QString shown;
    shown.reserve(text.size());
    bool afterSymbol = false;
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        const bool kept = (lines == Lines::keep && (c == u'\n' || c == u'\t')) ||
                          (afterSymbol && presentationSelector(c)) || !isHidden(c);
        if (kept) {
            shown.append(text.sliced(i, length));
            afterSymbol = !presentationSelector(c) && QChar::category(c) == QChar::Symbol_Other;
        } else {
            shown += escapeOf(c);
            if (!m_escaped.contains(c))
                m_escaped.append(c);
            afterSymbol = false;
        }
        i += length;
    }
    return shown;
}

QString VisibleText::warning() const {
    if (m_escaped.isEmpty())
        return {};
    QStringList named;
    for (const char32_t c : m_escaped.first(std::min(m_escaped.size(), namedInWarning)))
        named.append(escapeOf(c));
    QString line = QStringLiteral("Warning: holds hidden or control characters, shown here as ") +
                   named.join(QLatin1Char(' '));
    if (const qsizetype more = m_escaped.size() - namedInWarning; more > 0)
        line += QStringLiteral(" and %1 more").arg(more);
    return line;
}

} // namespace quorrel
