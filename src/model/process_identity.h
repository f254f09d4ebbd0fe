// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <cerrno>
#include <optional>

namespace quorrel {

// Who runs a process and when it started, read from /proc. The start time (clock ticks since boot) tells a
// process from a later one that got the same pid.
struct ProcessIdentity {
    uint realUid = 0;
    quint64 startTicks = 0;

    // The identity, or why it could not be read: isGone() tells a process that no longer exists from one that
    // could not be looked at just now (no descriptor left, say), which must not pass for an exit.
    static Result<ProcessIdentity> lookUp(qint32 pid, const QString& procRoot = QStringLiteral("/proc"));
    static bool isGone(const Error& error) { return error.code == ENOENT || error.code == ESRCH; }
    // lookUp() without the reason.
    static std::optional<ProcessIdentity> read(qint32 pid, const QString& procRoot = QStringLiteral("/proc"));

    // Field 22 of /proc/<pid>/stat, counted after the command name's closing parenthesis (the name itself
    // may hold spaces and parentheses).
    static std::optional<quint64> parseStartTicks(QByteArrayView stat);
    // The first number of the "Uid:" line of /proc/<pid>/status.
    static std::optional<uint> parseRealUid(QByteArrayView status);

    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

} // namespace quorrel
