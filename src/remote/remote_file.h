// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "remote/remote_shell.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>

namespace quorrel {

// The checksum of POSIX cksum(1) over `bytes` and their length, as it prints them ("<crc> <size>"): the one
// checksum every remote host has.
QByteArray posixChecksum(const QByteArray& bytes);

// `bytes` as commands of a remote script that append them to the file "$tmp" names (on an error they remove
// it and call the script's `fail`): printf with every byte but letters and digits as an octal escape, so
// that nothing in them means anything to the shell or to printf.
QByteArray appendToTmpCommands(const QByteArray& bytes);

// A file on a remote host, read and written over ssh for an editor that runs here (a hook installer). A write
// goes to a temporary file in the file's folder, is flushed to disk and renamed over the file, which keeps
// its mode (a symbolic link stays and the file it points to is replaced); and it happens only if the file is
// still what was read: its checksum is compared in the same remote script right before the rename. When it
// changed, nothing is written and the error's code is `changedCode`.
class RemoteFile {
public:
    static constexpr int changedCode = -201;

    struct Contents {
        bool exists = false;
        QByteArray bytes;
    };

    RemoteFile(RemoteShell& shell, QString host, std::chrono::milliseconds timeout);

    // `path`: absolute, as the remote shell reads it (quoted here, never read as shell code).
    void read(const QString& path, std::function<void(Result<Contents>)> done);
    // Replaces the file at `path` with `bytes` if it still holds `before` (what read() gave, missing
    // included).
    void write(const QString& path, const QByteArray& bytes, const Contents& before,
               std::function<void(Result<void>)> done);

private:
    Result<void> failure(const RemoteShell::Outcome& outcome, const QString& what) const;

    RemoteShell& m_shell;
    QString m_host;
    std::chrono::milliseconds m_timeout;
};

} // namespace quorrel
