// SPDX-License-Identifier: MIT
#include "bridge/http_request.h"

#include <algorithm>

namespace quorrel {

// Binary search with lower_bound, so it relies on the fields being sorted by name with distinct
// names. Names are matched exactly, so a lookup must use the lower-cased name. The returned view
// points into the stored value and lives only as long as these headers.
std::optional<std::string_view> HTTPHeaders::value(std::string_view name) const {
    const auto it =
        std::lower_bound(m_fields.begin(), m_fields.end(), name,
                         [](const auto& field, std::string_view key) { return field.first < key; });
    // lower_bound stops at the first field whose name is not less than `name`. If that field has
    // another name, or there is none, the header is absent.
    if (it == m_fields.end() || it->first != name)
        return std::nullopt;
    return std::string_view(it->second);
}

namespace {

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

std::optional<std::string> HTTPRequest::bearerToken() const {
    const auto authorization = headers.value("authorization");
    if (!authorization)
        return std::nullopt;

    // Splits the value at runs of white space and keeps the non-empty pieces. "  Bearer  abc "
    // gives "Bearer" and "abc"; a third piece, as in "Bearer a b", rejects the header at once.
    std::vector<std::string_view> pieces;
    const std::string_view text = *authorization;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isWhiteSpace(text[at]))
            ++at;
        const size_t start = at;
        while (at < text.size() && !isWhiteSpace(text[at]))
            ++at;
        if (at > start) {
            if (pieces.size() == 2)
                return std::nullopt;
            pieces.push_back(text.substr(start, at - start));
        }
    }
    if (pieces.size() != 2)
        return std::nullopt;
    const std::string_view scheme = pieces[0];
    constexpr std::string_view bearer = "bearer";
    if (scheme.size() != bearer.size())
        return std::nullopt;
    // Folds only ASCII capitals, so "BEARER" and "bEaReR" match. Any non-ASCII byte fails the
    // comparison.
    for (size_t i = 0; i < bearer.size(); ++i) {
        const char c = scheme[i] >= 'A' && scheme[i] <= 'Z' ? char(scheme[i] - 'A' + 'a') : scheme[i];
        if (c != bearer[i])
            return std::nullopt;
    }
    return std::string(pieces[1]);
}

} // namespace quorrel
