// SPDX-License-Identifier: MIT
#include "codex/codex_approval_detail.h"

#include "base/shell_word.h"
#include "base/unified_diff.h"
#include "codex/codex_file_change_items.h"
#include "model/approval_text.h"

#include <optional>

namespace quorrel::codex_approval_detail {

namespace {

using approval_text::cutLines;
using approval_text::subjectLine;

// Files past this many are counted, not shown: each brings its own diff.
constexpr qsizetype shownFiles = 20;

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

QString fileLine(const CodexFileChange& change) {
    QString line = kindWord(change.kind) + QLatin1Char(' ') + change.path;
    if (!change.movePath.isEmpty())
        line += QStringLiteral(", moved to ") + change.movePath;
    return line;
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
    detail.tool = commandTool;
    const std::optional<QString> command = textMember(params, "command");
    const std::optional<QString> reason = textMember(params, "reason");
    if (command) {
        detail.subject = subjectLine(script(*command));
        detail.blocks.append(
            block(ApprovalBlock::Kind::code, cutLines(*command, approval_text::commandLines)));
    } else {
        detail.subject = QStringLiteral("Codex wants to run a command");
    }
    if (const std::optional<QString> cwd = textMember(params, "cwd"); cwd && !cwd->isEmpty())
        detail.blocks.append(block(ApprovalBlock::Kind::text, cutLines(QStringLiteral("in ") + *cwd, 1)));
    if (reason)
        detail.blocks.append(
            block(ApprovalBlock::Kind::text, cutLines(*reason, approval_text::commandLines)));
    return detail;
}

ApprovalDetail fileChange(const QString& threadID, const JSONValue& params,
                          const CodexFileChangeItems* items) {
    ApprovalDetail detail;
    detail.tool = fileChangeTool;
    const std::optional<QString> itemID = textMember(params, "itemId");
    const std::optional<QList<CodexFileChange>> changes =
        items && itemID ? items->changes(threadID, *itemID) : std::nullopt;
    const std::optional<QString> reason = textMember(params, "reason");

    if (changes && !changes->isEmpty()) {
        detail.subject = changes->size() == 1 ? subjectLine(changes->first().path)
                                              : QString::number(changes->size()) + QStringLiteral(" files");
        for (const CodexFileChange& change : changes->first(std::min(changes->size(), shownFiles))) {
            detail.blocks.append(block(ApprovalBlock::Kind::text, cutLines(fileLine(change), 1)));
            if (const QString diff = diffOf(change); !diff.isEmpty())
                detail.blocks.append(
                    block(ApprovalBlock::Kind::diff, cutLines(diff, approval_text::diffLines)));
        }
        if (const qsizetype more = changes->size() - shownFiles; more > 0)
            detail.blocks.append(
                block(ApprovalBlock::Kind::text,
                      QStringLiteral("... ") + QString::number(more) +
                          (more == 1 ? QStringLiteral(" more file") : QStringLiteral(" more files"))));
    } else {
        detail.subject = QStringLiteral("Codex wants to change files");
    }
    if (reason)
        detail.blocks.append(
            block(ApprovalBlock::Kind::text, cutLines(*reason, approval_text::commandLines)));
    if (const std::optional<QString> root = textMember(params, "grantRoot"))
        detail.blocks.append(block(ApprovalBlock::Kind::text,
                                   cutLines(QStringLiteral("Also asks to write anywhere under ") + *root +
                                                QStringLiteral(" for the rest of the session"),
                                            1)));
    return detail;
}

} // namespace quorrel::codex_approval_detail
