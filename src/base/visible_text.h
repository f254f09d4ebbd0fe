// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace quorrel {

// Text from an agent as it may be shown to someone who decides on it: every character that draws nothing or
// changes how the text around it reads (bidirectional controls such as U+202E, zero-width characters, other
// format and control characters, tag characters, variation selectors) is written as a visible escape such as
// "<U+202E>". What is shown then holds every character of the original, in the order it is stored, and a
// command reads the way a shell reads it. One VisibleText collects what it escaped over all the pieces of one
// message, so that the message can carry one warning line.
class VisibleText {
public:
    // Whether line breaks and tabs are the text's own layout (text shown on several lines) or, in text shown
    // as one line, characters to escape like any other control character.
    enum class Lines { keep, escape };

    // `text` with every hidden character escaped.
    QString operator()(QStringView text, Lines lines = Lines::keep);

    // Whether anything was escaped so far.
    bool anyEscaped() const { return !m_escaped.isEmpty(); }

    // One line that says that hidden characters were escaped and names them, or empty when none were.
    QString warning() const;

    // Whether `c` (a code point) is one that draws nothing or changes how the text around it reads.
    // Line break and tab are among them; keeping them is the caller's choice.
    static bool isHidden(char32_t c);

    // "<U+202E>".
    static QString escapeOf(char32_t c);

private:
    QList<char32_t> m_escaped; // each escaped character once, in the order first met
};

} // namespace quorrel
