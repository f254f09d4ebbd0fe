// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace quorrel {

// File work shared by the hook installers. Agent configuration files belong to the user: a rewritten file
// keeps the mode and owner of the one it replaces, every write goes through a temporary file that is renamed
// into place, and the permissions are set on the temporary file before any byte is written, so a private file
// is never readable by others, not even for a moment.
class HookFiles {
public:
    // Mode and owner of an existing file (symbolic links followed), or nothing when there is no file.
    struct Attributes {
        mode_t mode = 0;
        uid_t owner = 0;
        gid_t group = 0;
    };

    // The whole file. A missing file is an Error whose code is ENOENT.
    static Result<QByteArray> read(const QString& path);

    // Attributes of the file at `path` when it exists; an error other than "no such file" is returned as
    // such.
    static Result<std::optional<Attributes>> attributes(const QString& path);

    // Creates `path` and its missing parents with default permissions.
    static Result<void> makeFolder(const QString& path);

    // Replaces the file at `path` with `bytes`. An existing file keeps its mode and owner; a new file gets
    // the default mode for new files.
    static Result<void> replace(const QString& path, const QByteArray& bytes);

    // Replaces the file at `path` with `bytes`, giving the result exactly `mode`.
    static Result<void> replaceWithMode(const QString& path, const QByteArray& bytes, mode_t mode);

    // Writes `bytes`, the content of the file at `sourcePath` before a change, to `backupPath` unless a file
    // is already there (a backup is made once and never updated). The backup gets the source's mode and
    // owner.
    static Result<void> backUpOnce(const QString& backupPath, const QByteArray& bytes,
                                   const QString& sourcePath);

private:
    static Result<void> write(const QString& path, const QByteArray& bytes, std::optional<Attributes> like,
                              std::optional<mode_t> mode);
};

} // namespace quorrel
