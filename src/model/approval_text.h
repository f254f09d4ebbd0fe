// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace quorrel::approval_text {

// How long a subject line gets before it is cut. The blocks under it show the whole content; every agent cuts
// alike, so that a subject reads the same on any card, notification or output line.
inline constexpr qsizetype maxSubjectLength = 120;

// `text` as a block shows it, whole: a final line break ends the last line rather than starting an empty one.
QString blockText(QString text);

// The first line of `text`, for an approval's subject, with at most maxSubjectLength characters of it. When
// anything is left out it says so and how much ("ls -la … (cut: 138 more characters)", "cd src … (cut: 2 more
// lines)"), so that a short form is never taken for the whole. A final line break adds no line.
QString subjectLine(const QString& text);

// `text` in at most `length` characters: cut in its middle where longer ("/home/ada/pro…/src/main.cpp"), so
// that a path keeps both where it starts and the file it names.
QString middleCut(const QString& text, qsizetype length);

// A file path as an approval shows it, worked out from the text alone (no file is looked at): what the agent
// would write to is the path with "." and ".." taken out, read against `cwd` when relative.
struct ShownPath {
    QString target; // the resolved path
    QString shown;  // the target relative to `cwd` when inside it, which reads shorter; else the target
    bool differs;   // the path as given reads differently from its target ("src/../../../.bashrc")
    bool outside;   // `cwd` is known and the target is not inside it
};
ShownPath shownPath(const QString& path, const QString& cwd);

} // namespace quorrel::approval_text
