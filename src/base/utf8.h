// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace quorrel {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

} // namespace quorrel
