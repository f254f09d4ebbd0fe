// SPDX-License-Identifier: MIT
#include "bridge/bearer_token.h"

namespace quorrel {

bool bearerTokenMatches(const std::string& given, const QByteArray& expected) {
    // Every byte of the expected token is looked at whatever the input, so the time taken says nothing about
    // how much of a guess was right; only the length, which every token shares, can show.
    unsigned difference = given.size() == size_t(expected.size()) ? 0u : 1u;
    const size_t length = size_t(expected.size());
    for (size_t i = 0; i < length; ++i) {
        const unsigned char g = given.empty() ? 0 : static_cast<unsigned char>(given[i % given.size()]);
        difference |= unsigned(g ^ static_cast<unsigned char>(expected[qsizetype(i)]));
    }
    // An empty expected token (never configured) must not let an empty guess through.
    return difference == 0 && length > 0;
}

} // namespace quorrel
