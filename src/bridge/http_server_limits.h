// SPDX-License-Identifier: MIT
#pragma once

#include "bridge/http_request_parser.h"

#include <QtGlobal>
#include <chrono>

namespace quorrel {

// Everything a local client can make the bridge hold, and for how long. The defaults are what Quorrel runs
// with; tests shorten the durations.
struct HTTPServerLimits {
    // Connections open at once; one more is closed as soon as it is accepted.
    int maxConnections = 64;
    // Connections the kernel queues before they are accepted: room for a burst of hook scripts connecting at
    // once while earlier connections are being served.
    int listenBacklog = 128;
    qint64 maxHeaderBytes = HTTPRequestParser::defaultMaxHeaderBytes;   // 16384
    qint64 maxBodyBytes = HTTPRequestParser::defaultMaxBodyBytes;       // 262144
    qint64 maxRequestBytes = HTTPRequestParser::defaultMaxRequestBytes; // 278528, also the most buffered
    // One read from a socket; every connection reads through the same buffer of this size.
    qint64 maxReadBytes = 262200;
    // From acceptance until the request is complete (a request waiting for the user's answer is not subject
    // to it); also the longest a client may take to read a response.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
    // How long input is still drained after an error response went out while the client may still have been
    // sending, and how much of it at most.
    std::chrono::milliseconds lingerTime = std::chrono::seconds(2);
    qint64 lingerByteLimit = 1024 * 1024;
};

} // namespace quorrel
