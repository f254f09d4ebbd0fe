// SPDX-License-Identifier: MIT
#pragma once

#include "bridge/http_request_parser.h"

#include <QtGlobal>
#include <chrono>

namespace quorrel {

// Everything a local client can make the bridge hold, and for how long. The defaults are what Quorrel runs
// with; tests shorten the durations.
struct HTTPServerLimits {
    // Connections open at once, besides those whose permission request waits for the user. One more takes
    // the place of the oldest connection whose request is still unfinished (or that is draining after an
    // error response); when there is none (every connection holds a complete request), it is closed at once.
    int maxConnections = 64;
    // Permission requests waiting for the user's answer, each holding its hook's connection for minutes. They
    // have room of their own, so that prompts left open never shut out the events (a session's next hook
    // withdraws its own prompt); one beyond this bound gets the fallback at once and Claude Code asks in its
    // terminal. As many as one agent may have waiting (PendingRequestLimits::maxWaiting).
    int maxHeldPrompts = 256;
    // Connections the kernel queues before they are accepted: room for a burst of hook scripts connecting at
    // once while earlier connections are being served, and for a flood that reconnects as fast as its
    // connections are closed (each of its sockets holds at most one place in the queue): when the queue is
    // full the kernel drops a hook's connection attempt, and the hook waits a second to try again. The kernel
    // caps it at net.core.somaxconn.
    int listenBacklog = 1024;
    // Connections accepted in one turn of the event loop before the others (requests that arrived after
    // their connection was accepted, responses waiting to be written) get theirs. Each accepted connection
    // whose request is already there is answered right away, so this bounds how long one turn takes.
    int acceptsPerWakeUp = 16;
    // How long accepting pauses when the process has run out of descriptors (or memory): the listener stays
    // ready while connections wait, so retrying on every turn of the event loop would spin until some close.
    std::chrono::milliseconds acceptPauseWhenExhausted = std::chrono::milliseconds(100);
    qint64 maxHeaderBytes = HTTPRequestParser::defaultMaxHeaderBytes;   // 16384
    qint64 maxBodyBytes = HTTPRequestParser::defaultMaxBodyBytes;       // 262144
    qint64 maxRequestBytes = HTTPRequestParser::defaultMaxRequestBytes; // 278528, also the most buffered
    // One read from a socket; every connection reads through the same buffer of this size.
    qint64 maxReadBytes = 262200;
    // From acceptance until the request is complete (a request waiting for the user's answer is not subject
    // to it); also the longest a client may take to read a response.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
    // From acceptance until the request line and the headers are complete. A hook sends its whole request
    // as soon as it is connected, so a client still short of its headers after this long is holding a slot
    // rather than sending a request.
    std::chrono::milliseconds headerTimeout = std::chrono::seconds(2);

    // Who holds the connections, once slots run short. From `ownerLookupFrom` open connections on, a new
    // connection makes the server learn which user owns each client socket it does not know yet (from the
    // kernel's table of TCP sockets, read at most every `ownerLookupInterval` and at most `ownerTableBytes`
    // of it). Another user than the one Quorrel runs as may then hold at most `maxConnectionsPerOtherUser`
    // connections, and is the first whose unfinished connections make room for a newcomer.
    int ownerLookupFrom = 48;
    int maxConnectionsPerOtherUser = 8;
    std::chrono::milliseconds ownerLookupInterval = std::chrono::milliseconds(200);
    qint64 ownerTableBytes = 4 * 1024 * 1024;
    // How long input is still drained after an error response went out while the client may still have been
    // sending, and how much of it at most.
    std::chrono::milliseconds lingerTime = std::chrono::seconds(2);
    qint64 lingerByteLimit = 1024 * 1024;
};

} // namespace quorrel
