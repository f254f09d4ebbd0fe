// SPDX-License-Identifier: MIT
#pragma once

#include "codex/json_value.h"
#include "model/approval_detail.h"

#include <QString>

namespace quorrel {

class CodexFileChangeItems;

// What a Codex approval shows on its card, built from the request's params: everything it would run or write,
// never cut, with hidden characters escaped and a warning block first when there were any.
namespace codex_approval_detail {

inline const QString commandTool = QStringLiteral("Command");
inline const QString fileChangeTool = QStringLiteral("File change");

// A command approval: the command as its subject (the script itself when it is wrapped in "<shell> -lc
// '<script>'" and that quoting reads back exactly), the whole command as code, the folder it runs in and the
// reason Codex gave.
ApprovalDetail command(const JSONValue& params);

// A file-change approval: the file (or "N files") as its subject, then each file's path and kind and its
// diff (past 20 files, the rest together in one block), as remembered in `items` for the request's item;
// without the item, the reason or a plain line saying that Codex wants to change files.
ApprovalDetail fileChange(const QString& threadID, const JSONValue& params,
                          const CodexFileChangeItems* items);

} // namespace codex_approval_detail

} // namespace quorrel
