// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace quorrel {

// Why a Codex server request could not be taken in, or an answer could not be turned into its response.
enum class CodexRequestError {
    unsupported,   // a method Quorrel does not handle
    malformed,     // a handled method whose frame lacks something required
    invalidAnswer, // the answers do not fit the request
};

QString toText(CodexRequestError error);

} // namespace quorrel
