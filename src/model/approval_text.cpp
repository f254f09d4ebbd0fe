// SPDX-License-Identifier: MIT
#include "model/approval_text.h"

#include <QDir>
#include <QStringList>

namespace quorrel::approval_text {

QString cutLines(const QString& text, qsizetype maxLines) {
    QStringList lines = text.split(QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    const qsizetype more = std::max<qsizetype>(0, lines.size() - maxLines);
    if (more > 0)
        lines.resize(maxLines);
    for (QString& line : lines) {
        if (line.size() > maxLineLength)
            line = line.left(maxLineLength) + QStringLiteral(" ... ") +
                   QString::number(line.size() - maxLineLength) + QStringLiteral(" more characters");
    }
    if (more > 0)
        lines.append(QStringLiteral("... ") + QString::number(more) +
                     (more == 1 ? QStringLiteral(" more line") : QStringLiteral(" more lines")));
    return lines.join(QLatin1Char('\n'));
}

QString subjectLine(QString text) {
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    const bool more = end >= 0;
    if (more)
        text.truncate(end);
    if (text.size() > maxSubjectLength) {
        text.truncate(maxSubjectLength - 1);
        return text + QChar(0x2026);
    }
    return more ? text + QStringLiteral(" ") + QChar(0x2026) : text;
}

QString shownPath(const QString& path, const QString& cwd) {
    if (cwd.isEmpty() || !QDir::isAbsolutePath(path))
        return path;
    const QString folder = QDir::cleanPath(cwd);
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned.startsWith(folder + QLatin1Char('/')))
        return cleaned.mid(folder.size() + 1);
    return path;
}

} // namespace quorrel::approval_text
