// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace quorrel {

// The text a POSIX shell reads `word` as, when `word` is exactly one word the shell takes literally: plain
// characters that mean nothing to the shell, '...' (everything inside as it is), "..." (inside which \", \\,
// \$ and \` stand for the character and any other backslash for itself), and \c outside quotes. Nothing for
// anything else, so that what is returned is never a guess: more than one word, an expansion ($, `), a glob,
// a tilde, a comment, a line continuation, an unclosed quote, or no word at all.
std::optional<QString> literalShellWord(QStringView word);

} // namespace quorrel
