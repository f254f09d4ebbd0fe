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
// as it was; the error then says so ("No space left on device: <path> was left unchanged").
//
// `prepare`, when given, runs on the temporary file's descriptor before any byte is written (to settle its
// mode and owner, so a private file is never readable by others, not even for a moment).
Result<void> replaceFileAtomically(const QString& path, const QByteArray& bytes,
                                   const std::function<Result<void>(int descriptor)>& prepare = {});

} // namespace quorrel
