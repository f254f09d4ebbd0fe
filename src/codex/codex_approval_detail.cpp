// SPDX-License-Identifier: MIT
#include "codex/codex_approval_detail.h"

#include "base/shell_word.h"
#include "base/unified_diff.h"
#include "base/visible_text.h"
#include "codex/codex_file_change_items.h"
#include "model/approval_text.h"

#include <optional>

namespace quorrel::codex_approval_detail {

namespace {

using approval_text::blockText;
using approval_text::maxSubjectLength;
using approval_text::middleCut;
using approval_text::subjectLine;
using Lines = VisibleText::Lines;

// Files past this many share one block (each file's line, then its diff), so that a change of many files
// stays a handful of blocks; every file is still shown.
constexpr qsizetype filesWithOwnBlocks = 20;

// The shells Codex wraps a command in, as "<shell> -lc '<script>'".
const QStringList shellPrefixes = {
    QStringLiteral("/bin/bash -lc "), QStringLiteral("bash -lc "),   QStringLiteral("/bin/zsh -lc "),
    QStringLiteral("zsh -lc "),       QStringLiteral("/bin/sh -c "), QStringLiteral("sh -c "),
};

QString script(const QString& command) {
    for (const QString& prefix : shellPrefixes) {
        if (!command.startsWith(prefix))
            continue;
        const std::optional<QString> word = literalShellWord(QStringView(command).sliced(prefix.size()));
        if (word && !word->trimmed().isEmpty())
            return *word;
        break;
    }
    return command;
}

ApprovalBlock block(ApprovalBlock::Kind kind, QString text) {
    return ApprovalBlock{kind, std::move(text)};
}

QString kindWord(const QString& kind) {
    if (kind == QLatin1String("add"))
        return QStringLiteral("Add");
    if (kind == QLatin1String("delete"))
        return QStringLiteral("Delete");
    if (kind == QLatin1String("update"))
        return QStringLiteral("Update");
    return kind.isEmpty() ? QStringLiteral("Change") : kind;
}

// A path as the file it names: "a/../../b" reads as the "../b" it is, with the path as given after it.
QString fileName(const QString& path, VisibleText& visible) {
    const approval_text::ShownPath shown = approval_text::shownPath(path, QString());
    QString name = visible(shown.target, Lines::escape);
    if (shown.differs)
        name += QStringLiteral(" (given as ") + visible(path, Lines::escape) + QLatin1Char(')');
    return name;
}

QString fileLine(const CodexFileChange& change, VisibleText& visible) {
    QString line =
        kindWord(visible(change.kind, Lines::escape)) + QLatin1Char(' ') + fileName(change.path, visible);
    if (!change.movePath.isEmpty())
        line += QStringLiteral(", moved to ") + fileName(change.movePath, visible);
    return line;
}

// The warning that hidden characters were escaped goes first, before what it warns about.
void addWarning(ApprovalDetail& detail, const VisibleText& visible) {
    if (visible.anyEscaped())
        detail.blocks.prepend(block(ApprovalBlock::Kind::warning, visible.warning()));
}

// An update carries its diff's hunks; an added or deleted file carries its whole text, shown as all added or
// all removed so that every file reads as a diff.
QString diffOf(const CodexFileChange& change) {
    if (change.kind == QLatin1String("add"))
        return unifiedDiff(QString(), change.diff).join(QLatin1Char('\n'));
    if (change.kind == QLatin1String("delete"))
        return unifiedDiff(change.diff, QString()).join(QLatin1Char('\n'));
    return change.diff;
}

} // namespace

ApprovalDetail command(const JSONValue& params) {
    ApprovalDetail detail;
    VisibleText visible;
    detail.tool = commandTool;
    const std::optional<QString> command = textMember(params, "command");
    const std::optional<QString> reason = textMember(params, "reason");
    if (command) {
        detail.subject = subjectLine(visible(script(*command)));
        detail.blocks.append(block(ApprovalBlock::Kind::code, visible(blockText(*command))));
    } else {
        detail.subject = QStringLiteral("Codex wants to run a command");
    }
    if (const std::optional<QString> cwd = textMember(params, "cwd"); cwd && !cwd->isEmpty())
        detail.blocks.append(
            block(ApprovalBlock::Kind::text, QStringLiteral("in ") + visible(*cwd, Lines::escape)));
    if (reason)
        detail.blocks.append(block(ApprovalBlock::Kind::text, visible(blockText(*reason))));
    addWarning(detail, visible);
    return detail;
}

ApprovalDetail fileChange(const QString& threadID, const JSONValue& params,
                          const CodexFileChangeItems* items) {
    ApprovalDetail detail;
    VisibleText visible;
    detail.tool = fileChangeTool;
    const std::optional<QString> itemID = textMember(params, "itemId");
    const std::optional<QList<CodexFileChange>> changes =
        items && itemID ? items->changes(threadID, *itemID) : std::nullopt;
    const std::optional<QString> reason = textMember(params, "reason");

    if (changes && !changes->isEmpty()) {
        detail.subject =
            changes->size() == 1
                ? middleCut(visible(approval_text::shownPath(changes->first().path, QString()).target,
                                    Lines::escape),
                            maxSubjectLength)
                : QString::number(changes->size()) + QStringLiteral(" files");
        QStringList rest; // the files past those with blocks of their own
        for (qsizetype i = 0; i < changes->size(); ++i) {
            const CodexFileChange& change = changes->at(i);
            const QString line = fileLine(change, visible);
            const QString diff = visible(blockText(diffOf(change)));
            if (i < filesWithOwnBlocks) {
                detail.blocks.append(block(ApprovalBlock::Kind::text, line));
                if (!diff.isEmpty())
                    detail.blocks.append(block(ApprovalBlock::Kind::diff, diff));
                continue;
            }
            rest.append(line);
            if (!diff.isEmpty())
                rest.append(diff);
        }
        if (!rest.isEmpty())
            detail.blocks.append(block(ApprovalBlock::Kind::diff, rest.join(QLatin1Char('\n'))));
    } else {
        detail.subject = QStringLiteral("Codex wants to change files");
    }
    if (reason)
        detail.blocks.append(block(ApprovalBlock::Kind::text, visible(blockText(*reason))));
    if (const std::optional<QString> root = textMember(params, "grantRoot"))
        detail.blocks.append(
            block(ApprovalBlock::Kind::text, QStringLiteral("Also asks to write anywhere under ") +
                                                 visible(*root, Lines::escape) +
                                                 QStringLiteral(" for the rest of the session")));
    addWarning(detail, visible);
    return detail;
}

} // namespace quorrel::codex_approval_detail
