// SPDX-License-Identifier: MIT
#include "base/json_nesting.h"

namespace quorrel {

bool jsonNestingWithin(QByteArrayView text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // A backslash inside a string skips the next character, so \" does not end the string
            // and brackets inside strings never count.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // Fails at the first opener past the limit: with maxDepth 2, the text "[{[" fails on
            // its third bracket.
            if (++depth > maxDepth)
                return false;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace quorrel
