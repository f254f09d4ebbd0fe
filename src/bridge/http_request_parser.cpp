// SPDX-License-Identifier: MIT
#include "bridge/http_request_parser.h"

#include "base/utf8.h"

#include <QString>
#include <algorithm>
#include <limits>

namespace quorrel {

namespace {

constexpr std::string_view terminator = "\r\n\r\n";

// Pure ASCII names take a byte-wise fast path. Others go through QString::toLower, which also
// folds non-ASCII letters; parse() has already checked that the header text is valid UTF-8.
std::string lowerCased(std::string_view name) {
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii)
        return QString::fromUtf8(name.data(), qsizetype(name.size())).toLower().toStdString();
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

// Only spaces and tabs are trimmed, at both ends: "  x \t" gives "x". Other white space stays in
// the value.
std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Non-empty decimal digits that fit a signed 64-bit integer; leading zeros allowed, no sign, no spaces.
std::optional<qint64> parseContentLength(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    qint64 value = 0;
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // value * 10 + digit stays within max exactly when value <= (max - digit) / 10. With value
        // 922337203685477580, digit 7 passes and gives max, while digit 8 is rejected.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

HTTPParseResult HTTPRequestParser::parse(const QByteArray& data) const {
    const std::string_view input(data.constData(), size_t(data.size()));
    // Checked again on every re-parse, so an oversized buffer is refused before any search for the
    // terminator.
    if (qint64(input.size()) > m_maxRequestBytes)
        return HTTPParseError::tooLarge;

    const size_t headerLength = input.find(terminator);
    // Without a terminator, a buffer already longer than the header limit can never end its
    // headers in time, so it is tooLarge; otherwise more bytes may still complete it.
    if (headerLength == std::string_view::npos)
        return qint64(input.size()) > m_maxHeaderBytes ? HTTPParseError::tooLarge
                                                       : HTTPParseError::incomplete;
    // headerLength counts the bytes before "\r\n\r\n" and excludes the terminator itself.
    if (qint64(headerLength) > m_maxHeaderBytes)
        return HTTPParseError::tooLarge;
    const std::string_view headerText = input.substr(0, headerLength);
    // Bytes that are not UTF-8 make a bad request, not a large one: answered 400, not 413.
    if (!isValidUtf8(headerText))
        return HTTPParseError::malformed;

    // Request line: exactly three pieces separated by single spaces.
    const size_t requestLineEnd = std::min(headerText.find("\r\n"), headerText.size());
    // A request with no header lines has no "\r\n" in headerText, so the request line is all of
    // it.
    const std::string_view requestLine = headerText.substr(0, requestLineEnd);
    const size_t firstSpace = requestLine.find(' ');
    const size_t secondSpace =
        firstSpace == std::string_view::npos ? firstSpace : requestLine.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos ||
        requestLine.find(' ', secondSpace + 1) != std::string_view::npos)
        return HTTPParseError::malformed;
    const std::string_view method = requestLine.substr(0, firstSpace);
    const std::string_view target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string_view version = requestLine.substr(secondSpace + 1);
    // These checks come before the method check, so "PUT / HTTP/1.0" is malformed rather than
    // unsupportedMethod.
    if (version != "HTTP/1.1" || target.empty() || target[0] != '/' || target.starts_with("//"))
        return HTTPParseError::malformed;
    if (method != "GET" && method != "POST")
        return HTTPParseError::unsupportedMethod;

    // Header lines. Every failure here is `malformed`, so duplicates are found after collecting all lines.
    std::vector<std::pair<std::string, std::string>> fields;
    size_t at = requestLineEnd;
    while (at < headerText.size()) {
        // Each line is preceded by "\r\n". The final "\r\n\r\n" lies outside headerText, so the
        // last line ends at headerText.size(). An empty line inside the headers has no colon and
        // is malformed.
        at += 2; // skip "\r\n"
        const size_t lineEnd = std::min(headerText.find("\r\n", at), headerText.size());
        const std::string_view line = headerText.substr(at, lineEnd - at);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return HTTPParseError::malformed;
        // The name is lower-cased but not trimmed, so "Host :" gives the name "host " and does not
        // match "host".
        fields.emplace_back(lowerCased(line.substr(0, colon)),
                            std::string(trimmedSpacesAndTabs(line.substr(colon + 1))));
        at = lineEnd;
    }
    std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Once the fields are sorted, equal names are adjacent, so one pass finds duplicates,
    // including names that differed only in case. This also meets HTTPHeaders' requirement of
    // sorted, distinct names.
    const auto duplicate = std::adjacent_find(
        fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first == b.first; });
    if (duplicate != fields.end())
        return HTTPParseError::malformed;
    HTTPHeaders headers(std::move(fields));

    if (headers.contains("transfer-encoding"))
        return HTTPParseError::malformed;
    // A missing Content-Length means an empty body. "-1", "1,2" and an empty value are malformed.
    const auto contentLength = parseContentLength(headers.value("content-length").value_or("0"));
    if (!contentLength)
        return HTTPParseError::malformed;
    // A declared length over the body limit is refused before the body arrives, so the server does
    // not wait for it.
    if (*contentLength > m_maxBodyBytes)
        return HTTPParseError::tooLarge;

    const size_t bodyStart = headerLength + terminator.size();
    const qint64 bodyLength = qint64(input.size() - bodyStart);
    if (bodyLength < *contentLength)
        return HTTPParseError::incomplete;
    // Bytes beyond the declared length, such as a second pipelined request, make the request
    // malformed.
    if (bodyLength > *contentLength)
        return HTTPParseError::malformed;

    HTTPRequest request;
    request.method = std::string(method);
    request.path = std::string(target);
    request.headers = std::move(headers);
    request.body = data.sliced(qsizetype(bodyStart));
    return request;
}

} // namespace quorrel
