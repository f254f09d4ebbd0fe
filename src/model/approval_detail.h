// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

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
        warning,  // one line the user should read before deciding: hidden characters, a file outside the
                  // folder
    };
    Kind kind = Kind::text;
    // The whole content, never cut: what is shown is what would run. Characters that draw nothing or reorder
    // the text around them are escaped as "<U+202E>" (VisibleText), and a warning block then comes first.
    QString text;

    friend bool operator==(const ApprovalBlock&, const ApprovalBlock&) = default;
};

QString toText(ApprovalBlock::Kind kind);

// What an approval asks the user to allow, shown above its choices.
struct ApprovalDetail {
    QString tool;                // the agent's tool name: "Bash", "Edit", "mcp__github__create_issue", ...
    QString subject;             // one short line: the command, the file, the URL (saying so where it is cut)
    QList<ApprovalBlock> blocks; // warning blocks first

    // The warning blocks' lines.
    QStringList warnings() const;
    // Whether the subject is only the first line of a command or address that a block shows whole (a Bash
    // command, a URL): whoever shows the blocks need not show it again.
    bool subjectRepeatsBlock() const;

    friend bool operator==(const ApprovalDetail&, const ApprovalDetail&) = default;
};

} // namespace quorrel
