// SPDX-License-Identifier: MIT
#include "model/approval_text.h"

#include <QChar>
#include <QDir>
#include <QList>
#include <QStringList>

namespace quorrel::approval_text {

namespace {

// U+2026, the one-character horizontal ellipsis, marks where text was cut.
const QChar ellipsis(0x2026);

// The first `count` characters of `text`, one fewer when that would split a surrogate pair.
QString head(const QString& text, qsizetype count) {
    // text[count - 1] is the last unit kept; a high surrogate there would lose its low half, so
    // one fewer is kept: count 5 on "abcd" plus an emoji keeps "abcd".
    if (count > 0 && count < text.size() && text[count - 1].isHighSurrogate())
        --count;
    return text.first(count);
}

QString tail(const QString& text, qsizetype count) {
    // Mirror of head: text[size - count] is the first unit kept, and a low surrogate there has
    // lost its high half, so one fewer unit is kept.
    if (count > 0 && count < text.size() && text[text.size() - count].isLowSurrogate())
        --count;
    return text.last(count);
}

QString counted(qsizetype count, const char* one, const char* many) {
    // The singular is used only for exactly 1, so 0 reads "0 more lines".
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

// `path` with "." and ".." taken out; above the root, ".." stays at the root, as it does for the kernel.
QString resolved(const QString& path) {
    QString clean = QDir::cleanPath(path);
    // A relative path is returned as cleaned, with any leading ".." kept, since there is no root
    // to stop at.
    if (!clean.startsWith(QLatin1Char('/')))
        return clean;
    // Each pass drops the three characters "/..": "/../../etc" becomes "/../etc" and then "/etc";
    // a bare "/.." becomes empty and is returned as "/".
    while (clean == QLatin1String("/..") || clean.startsWith(QLatin1String("/../")))
        clean.remove(0, 3);
    return clean.isEmpty() ? QStringLiteral("/") : clean;
}

} // namespace

QString blockText(QString text) {
    // Only one final newline is dropped, so "a\n\n" still ends in one empty line.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

QString subjectLine(const QString& text) {
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    QString line = end < 0 ? text : text.first(end);
    qsizetype moreLines = 0;
    if (end >= 0) {
        const QStringView rest = QStringView(text).sliced(end + 1);
        // Each newline in the rest ends a line, plus one for a last line with no newline: "cd
        // src\nmake\nrun" gives 1 + 1 = 2; "a\n" gives an empty rest and 0.
        moreLines = rest.isEmpty() ? 0 : rest.count(QLatin1Char('\n')) + (rest.endsWith(u'\n') ? 0 : 1);
    }
    // The length limit counts UTF-16 units, while the cut count below uses toUcs4, so a surrogate
    // pair counts as one character: a 130-unit ASCII line keeps 120 and reports "10 more
    // characters".
    const bool tooLong = line.size() > maxSubjectLength;
    if (!tooLong && moreLines == 0)
        return line;
    QStringList left;
    if (tooLong) {
        const QString kept = head(line, maxSubjectLength);
        left.append(counted(QStringView(line).sliced(kept.size()).toUcs4().size(), "more character",
                            "more characters"));
        line = kept;
    }
    if (moreLines > 0)
        left.append(counted(moreLines, "more line", "more lines"));
    return line + QLatin1Char(' ') + ellipsis + QStringLiteral(" (cut: ") + left.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

QString middleCut(const QString& text, qsizetype length) {
    // A length under 2 leaves no room for a kept character beside the ellipsis, so longer text is
    // cut from the head instead; a length of 0 gives an empty string.
    if (text.size() <= length || length < 2)
        return text.size() <= length ? text : head(text, length);
    // The end names the file, so it keeps the larger part.
    const qsizetype kept = length - 1;
    // Two fifths of the kept units go before the ellipsis and the rest after: length 21 keeps 20,
    // 8 at the start and 12 at the end. head and tail may keep one unit fewer at a surrogate.
    const qsizetype start = kept * 2 / 5;
    return head(text, start) + ellipsis + tail(text, kept - start);
}

ShownPath shownPath(const QString& path, const QString& cwd) {
    ShownPath shown;
    const QString folder = cwd.isEmpty() ? QString() : resolved(cwd);
    const bool relative = !path.isEmpty() && !QDir::isAbsolutePath(path);
    // A relative path is joined to cwd only when the resolved cwd is absolute:
    // "src/../../../.bashrc" with cwd "/work/app" resolves to "/.bashrc".
    shown.target = path.isEmpty()                             ? path
                   : relative && QDir::isAbsolutePath(folder) ? resolved(folder + QLatin1Char('/') + path)
                                                              : resolved(path);
    // Compares the path as given, not joined to cwd, so "src/main.cpp" does not differ while
    // "src/./main.cpp" does.
    shown.differs = !path.isEmpty() && resolved(path) != path;
    shown.shown = shown.target;
    // Without an absolute folder and an absolute target there is nothing to compare, so the path
    // is never reported outside.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !QDir::isAbsolutePath(shown.target)) {
        shown.outside = false;
        return shown;
    }
    // The added slash keeps "/work/app2/x" from counting as inside "/work/app"; the root folder
    // "/" is already its own prefix.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (shown.target.startsWith(prefix)) {
        shown.shown = shown.target.mid(prefix.size());
        shown.outside = false;
    } else {
        // The folder itself is not outside, though it is shown with its full path.
        shown.outside = shown.target != folder;
    }
    return shown;
}

} // namespace quorrel::approval_text
