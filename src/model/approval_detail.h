// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

namespace quorrel {

// One part of what an approval shows, in the form it is best read in.
struct ApprovalBlock {
    enum class Kind {
        text,     // plain prose, wrapped
        code,     // monospace, kept as it is (a command, the start of a file)
        diff,     // unified diff lines: "@@" hunk headers, then ' ', '-' or '+' and the line
        json,     // indented JSON, monospace
        markdown, // rendered as Markdown
        link,     // a URL, shown as text (never opened by showing it)
    };
    Kind kind = Kind::text;
    QString text; // already cut to a readable length, ending in "... N more lines" where cut

    friend bool operator==(const ApprovalBlock&, const ApprovalBlock&) = default;
};

QString toText(ApprovalBlock::Kind kind);

// What an approval asks the user to allow, shown above its choices.
struct ApprovalDetail {
    QString tool;    // the agent's tool name: "Bash", "Edit", "mcp__github__create_issue", ...
    QString subject; // one short line: the command, the file, the URL
    QList<ApprovalBlock> blocks;

    friend bool operator==(const ApprovalDetail&, const ApprovalDetail&) = default;
};

} // namespace quorrel
