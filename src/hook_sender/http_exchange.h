// SPDX-License-Identifier: MIT
#pragma once

#include "hook_sender/byte_buffer.h"
#include "hook_sender/deadline.h"
#include "hook_sender/maybe.h"
#include "hook_sender/text.h"

#include <stdint.h>

namespace quorrel::hook_sender {

// The status and body of a complete HTTP answer; the body lies in the bytes the answer was read from.
struct HttpAnswer {
    int status = 0;
    Text body;
};

// Where a request goes: the bridge on 127.0.0.1:`port`, or the Unix socket at `socketPath` when one is given
// (on a remote host, the end of the desktop's link).
struct Destination {
    uint16_t port = 0;
    const char* socketPath = nullptr;
};

// Sends `request` (a whole HTTP/1.1 request) to `to` and reads the answer into `received`. Connecting must be
// done by `connectBy`, everything by `deadline`. Nothing when the connection fails (refused, or no socket) or
// the answer is not a complete, well-formed HTTP response by then (a chunked one counts as malformed: the
// bridge never sends it).
Maybe<HttpAnswer> exchange(const Destination& to, Text request, const Deadline& connectBy,
                           const Deadline& deadline, ByteBuffer& received);

// The answer in `bytes` once it is complete: its body framed by Content-Length, or running to the end of
// the connection (`atEnd`) when it has none.
Maybe<HttpAnswer> completeAnswer(Text bytes, bool atEnd);

} // namespace quorrel::hook_sender
