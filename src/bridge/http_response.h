// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

namespace quorrel {

// What the bridge answers to one request. Every body is JSON.
struct HTTPResponse {
    int status = 200;
    QByteArray body;

    // The exact bytes written for it: status line, Content-Type, Content-Length and Connection: close, the
    // body.
    QByteArray toBytes() const;

    // The reason phrase of the statuses the bridge answers with; "Error" for any other.
    static const char* reasonPhrase(int status);

    friend bool operator==(const HTTPResponse&, const HTTPResponse&) = default;
};

} // namespace quorrel
