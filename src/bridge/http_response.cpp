// SPDX-License-Identifier: MIT
#include "bridge/http_response.h"

namespace quorrel {

const char* HTTPResponse::reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    default:
        // Any status not listed gets this phrase, so 500 produces "HTTP/1.1 500 Error".
        return "Error";
    }
}

QByteArray HTTPResponse::toBytes() const {
    QByteArray bytes;
    // 128 bytes cover the status line and the fixed headers, so the appends below usually need no
    // reallocation.
    bytes.reserve(128 + body.size());
    bytes += "HTTP/1.1 ";
    bytes += QByteArray::number(status);
    bytes += ' ';
    bytes += reasonPhrase(status);
    bytes += "\r\nContent-Type: application/json\r\nContent-Length: ";
    // The length is the body's size in bytes, so the body "{}" gives "Content-Length: 2".
    bytes += QByteArray::number(body.size());
    bytes += "\r\nConnection: close\r\n\r\n";
    bytes += body;
    return bytes;
}

} // namespace quorrel
