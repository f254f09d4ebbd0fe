// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace quorrel {

// Replaces the file at `path` with `bytes` so that readers see either the old file or the whole new one:
// the bytes go to a temporary file beside it, which is flushed to disk and checked at every step before it
// is renamed over `path`. Any failure (a full disk above all: a write may only be buffered, and a failed
// flush must not end in an empty file renamed into place) removes the temporary file and leaves `path`
// as it was; the error then says so ("No space left on device: <path> was left unchanged"). The new file
// keeps the old one's permissions; a symbolic link at `path` stays, and the file it points to is replaced.
//
// The temporary file is named ".<name>.quorrel-tmp-<random>". A writer killed before its rename leaves one
// behind; the next write to the same file removes such leftovers once they are a minute old (younger ones
// may belong to a write under way in another process). Files of any other name are never touched.
//
// `prepare`, when given, runs on the temporary file's descriptor before any byte is written (to settle its
// mode and owner, so a private file is never readable by others, not even for a moment). `beforeRename`,
// when given, runs once the temporary file is complete, right before the rename; an error from it leaves
// `path` as it is and is returned as such (an editor checks there that nobody changed the file since it
// read it).
Result<void> replaceFileAtomically(const QString& path, const QByteArray& bytes,
                                   const std::function<Result<void>(int descriptor)>& prepare = {},
                                   const std::function<Result<void>()>& beforeRename = {});

} // namespace quorrel
