// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QString>
#include <functional>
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

    // Creates `path` (its missing parents with default permissions) as a folder only its owner can enter,
    // read or write (0700), and narrows an existing one to that: the hook scripts and the sender in it run
    // for every agent event.
    static Result<void> makePrivateFolder(const QString& path);

    // Replaces the file at `path` with `bytes`. An existing file keeps its mode and owner; a new file gets
    // the default mode for new files.
    static Result<void> replace(const QString& path, const QByteArray& bytes);

    // Replaces the file at `path` with `bytes`, giving the result exactly `mode`.
    static Result<void> replaceWithMode(const QString& path, const QByteArray& bytes, mode_t mode);

    // What a file held when it was read: its bytes, or nothing when there was no file.
    using Content = std::optional<QByteArray>;
    // The new bytes of an edited file, or nothing to leave it as it is.
    using Change = std::function<Result<std::optional<QByteArray>>(const Content& current)>;

    // Edits a file that another program may write at the same time (an agent saving its own settings):
    // `change` computes the new bytes from what the file holds, and they replace it (keeping its mode and
    // owner) only if, read again right before the rename, it still holds exactly that. When it changed in
    // between, the edit starts over from the new content, `editAttempts` times at most; then it fails saying
    // that the file kept changing, and the file is as the other program left it. So whatever another
    // program wrote before that last look is kept; only a write that lands between the last look and the
    // rename, a few system calls apart, could still be lost. When `change` refuses the file, it is read once
    // more: a file caught halfway through a write reads otherwise by then, and the edit starts over.
    static constexpr int editAttempts = 5;
    static Result<void> edit(const QString& path, const Change& change);

    // Runs `hook` in every edit each time it reads the file again to see whether it changed since it was
    // read (right before the rename, and after `change` refused it). For tests, which play another program
    // writing the file at that moment; empty by default.
    static void setBeforeEditCheck(std::function<void(const QString& path)> hook);

    // Writes `bytes`, the content of the file at `sourcePath` before a change, to `backupPath` unless a file
    // is already there (a backup is made once and never updated). The backup gets the source's mode and
    // owner.
    static Result<void> backUpOnce(const QString& backupPath, const QByteArray& bytes,
                                   const QString& sourcePath);

private:
    // `ownerOf`: the file whose owner and group `like` holds, named when they cannot be given.
    static Result<void> write(const QString& path, const QByteArray& bytes, std::optional<Attributes> like,
                              std::optional<mode_t> mode, const QString& ownerOf,
                              const std::function<Result<void>()>& beforeRename = {});
};

} // namespace quorrel
