// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel {

// Header fields of one request: names lower-cased, values trimmed, each name at most once. Kept as a small
// sorted vector because a request carries a handful of headers and lookups are by exact name.
class HTTPHeaders {
public:
    HTTPHeaders() = default;
    // `fields` must be sorted by name with distinct names.
    explicit HTTPHeaders(std::vector<std::pair<std::string, std::string>> fields)
        : m_fields(std::move(fields)) {}

    std::optional<std::string_view> value(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }
    size_t size() const { return m_fields.size(); }
    bool isEmpty() const { return m_fields.empty(); }
    const std::vector<std::pair<std::string, std::string>>& fields() const { return m_fields; }

    friend bool operator==(const HTTPHeaders&, const HTTPHeaders&) = default;

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};

// One parsed HTTP/1.1 request. Text fields are UTF-8.
struct HTTPRequest {
    std::string method; // "GET" or "POST"
    std::string path;   // request target as received, query included
    HTTPHeaders headers;
    QByteArray body;

    // The token of an "Authorization: Bearer <token>" header (scheme in any letter case), else nothing.
    std::optional<std::string> bearerToken() const;

    friend bool operator==(const HTTPRequest&, const HTTPRequest&) = default;
};

} // namespace quorrel
