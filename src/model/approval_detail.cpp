// SPDX-License-Identifier: MIT
#include "model/approval_detail.h"

#include "base/enum_text.h"
#include "model/approval_text.h"

namespace quorrel {

QString toText(ApprovalBlock::Kind kind) {
    // A function-local static constexpr table: it is built at compile time, and the static_assert
    // checks it whenever this file is compiled.
    static constexpr EnumText<ApprovalBlock::Kind> kindTexts[] = {
        {ApprovalBlock::Kind::text, "text"},         {ApprovalBlock::Kind::code, "code"},
        {ApprovalBlock::Kind::diff, "diff"},         {ApprovalBlock::Kind::json, "json"},
        {ApprovalBlock::Kind::markdown, "markdown"}, {ApprovalBlock::Kind::link, "link"},
        {ApprovalBlock::Kind::warning, "warning"},
    };
    static_assert(hasRowForEveryValue(kindTexts));
    return textOf(kindTexts, kind);
}

// Keeps block order and repeated lines; empty when no block is a warning.
QStringList ApprovalDetail::warnings() const {
    QStringList lines;
    for (const ApprovalBlock& block : blocks) {
        if (block.kind == ApprovalBlock::Kind::warning)
            lines.append(block.text);
    }
    return lines;
}

bool ApprovalDetail::subjectRepeatsBlock() const {
    // An empty subject repeats nothing. Without this check, an empty code block would match,
    // because subjectLine of an empty text is empty.
    if (subject.isEmpty())
        return false;
    for (const ApprovalBlock& block : blocks) {
        // Only code and link blocks show a command or address whole; text, diff, json, markdown
        // and warning blocks never make the subject redundant.
        const bool whole = block.kind == ApprovalBlock::Kind::code || block.kind == ApprovalBlock::Kind::link;
        // Compares against the subject subjectLine would make from the block, so a cut subject
        // such as "ls … (cut: 2 more lines)" still matches the block it came from.
        if (whole && approval_text::subjectLine(block.text) == subject)
            return true;
    }
    return false;
}

} // namespace quorrel
