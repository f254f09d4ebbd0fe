// SPDX-License-Identifier: MIT
#pragma once

#include "hook_sender/deadline.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorrel::hook_sender {

// The status and body of a complete HTTP answer.
struct HttpAnswer {
    int status = 0;
    std::string body;
};

// Sends `request` (a whole HTTP/1.1 request) to 127.0.0.1:`port` and reads the answer. Connecting must be
// done by `connectBy`, everything by `deadline`. Nothing when the connection fails or the answer is not a
// complete, well-formed HTTP response by then (a chunked one counts as malformed: the bridge never sends it).
std::optional<HttpAnswer> exchange(std::uint16_t port, std::string_view request, const Deadline& connectBy,
                                   const Deadline& deadline);

// The answer in `bytes` once it is complete: its body framed by Content-Length, or running to the end of
// the connection (`atEnd`) when it has none.
std::optional<HttpAnswer> completeAnswer(std::string_view bytes, bool atEnd);

} // namespace quorrel::hook_sender
