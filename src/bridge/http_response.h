#pragma once

#include <QByteArray>

namespace quorrel {

// What the bridge answers to one request. Every body is JSON.
struct HTTPResponse {
    int status = 200;
    QByteArray body;

    friend bool operator==(const HTTPResponse&, const HTTPResponse&) = default;
};

} // namespace quorrel
