// SPDX-License-Identifier: MIT
#include "codex/codex_request_error.h"

#include "base/enum_text.h"

namespace quorrel {
namespace {

// One row per enumerator, mapping each value to its text.
constexpr EnumText<CodexRequestError> codexRequestErrorTexts[] = {
    {CodexRequestError::unsupported, "unsupported"},
    {CodexRequestError::malformed, "malformed"},
    {CodexRequestError::invalidAnswer, "invalidAnswer"},
};
// Fails the build when an enumerator gets no row.
static_assert(hasRowForEveryValue(codexRequestErrorTexts));

} // namespace

// Looks the value up in the table, so malformed yields "malformed".
QString toText(CodexRequestError error) {
    return textOf(codexRequestErrorTexts, error);
}

} // namespace quorrel
