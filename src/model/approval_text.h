// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace quorrel::approval_text {

// How much of each kind of content an approval card shows before it says how much more there is. Every agent
// cuts alike, so that a command or a diff reads the same on any card.
inline constexpr qsizetype commandLines = 400;
inline constexpr qsizetype fileStartLines = 40;
inline constexpr qsizetype diffLines = 400;
inline constexpr qsizetype planLines = 2000;
inline constexpr qsizetype jsonLines = 200;
inline constexpr qsizetype maxLineLength = 500;
inline constexpr qsizetype maxSubjectLength = 120;

// `text` cut to `maxLines` lines, and each line to maxLineLength characters, saying "... N more lines" and
// "... N more characters" where cut. A final line break ends the last line rather than starting an empty one.
QString cutLines(const QString& text, qsizetype maxLines);

// The first line of `text`, for an approval's subject: cut to maxSubjectLength characters, and followed by an
// ellipsis when anything was left out.
QString subjectLine(QString text);

// `path` inside `cwd` relative to it, which reads shorter; any other path as it is.
QString shownPath(const QString& path, const QString& cwd);

} // namespace quorrel::approval_text
