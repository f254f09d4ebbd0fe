// SPDX-License-Identifier: MIT
#pragma once

#include "base/bridge_body_limit.h"
#include "bridge/http_request.h"

#include <QByteArray>
#include <QtGlobal>
#include <variant>

namespace quorrel {

// `incomplete` is the only kind that more bytes could still turn into a request.
enum class HTTPParseError { malformed, unsupportedMethod, tooLarge, incomplete };

using HTTPParseResult = std::variant<HTTPRequest, HTTPParseError>;

// Strict parser for exactly one HTTP/1.1 request per connection: GET or POST, bodies framed by Content-Length
// only, no pipelining. Stateless: the server re-parses the whole buffer after every read.
class HTTPRequestParser {
public:
    static constexpr qint64 defaultMaxHeaderBytes = 16384;
    static constexpr qint64 defaultMaxBodyBytes = bridgeMaxBodyBytes; // 262144
    static constexpr qint64 defaultMaxRequestBytes = defaultMaxHeaderBytes + defaultMaxBodyBytes;

    explicit HTTPRequestParser(qint64 maxHeaderBytes = defaultMaxHeaderBytes,
                               qint64 maxBodyBytes = defaultMaxBodyBytes,
                               qint64 maxRequestBytes = defaultMaxRequestBytes)
        : m_maxHeaderBytes(maxHeaderBytes), m_maxBodyBytes(maxBodyBytes), m_maxRequestBytes(maxRequestBytes) {
    }

    HTTPParseResult parse(const QByteArray& data) const;

    qint64 maxHeaderBytes() const { return m_maxHeaderBytes; }
    qint64 maxBodyBytes() const { return m_maxBodyBytes; }
    qint64 maxRequestBytes() const { return m_maxRequestBytes; }

private:
    qint64 m_maxHeaderBytes;
    qint64 m_maxBodyBytes;
    qint64 m_maxRequestBytes;
};

} // namespace quorrel
