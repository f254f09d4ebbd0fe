// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QString>

namespace quorrel {

// The hook sender program (quorrel-hook-sender) as the installers place it in the private Hooks folder, next
// to the scripts that exec it. The copy is private (mode 0700) and written atomically like the scripts, so a
// script never runs a half-written program. Without a built sender (a build that lacks it), install removes a
// copy an earlier install left: the scripts then use curl instead of a sender that may not fit them.
class HookSenderCopy {
public:
    static QString fileName(); // "quorrel-hook-sender"

    // The sender to copy: beside the running program in a build folder, else where `cmake --install` and the
    // package put it (<libexecdir>/quorrel, found relative to the program so that an installation can move).
    // The path beside the program when neither exists.
    static QString besideProgram();

    // `builtPath`: the program to copy (it may be missing); `copyPath`: the copy in the Hooks folder.
    HookSenderCopy(QString builtPath, QString copyPath);

    Result<void> install() const;

    // Whether there is a built program, so that install leaves a copy.
    bool hasBuiltProgram() const;

    // Whether the copy is what install would leave: the built program's bytes with mode 0700, or no copy
    // when there is no built program.
    bool isCurrent() const;

    // Removes the copy; no copy is nothing to do.
    Result<void> remove() const;

    const QString& builtPath() const { return m_builtPath; }
    const QString& copyPath() const { return m_copyPath; }

private:
    QString m_builtPath;
    QString m_copyPath;
};

} // namespace quorrel
