// SPDX-License-Identifier: MIT
#pragma once

#include "bridge/http_request.h"
#include "bridge/http_response.h"
#include "model/origin.h"

#include <QString>
#include <functional>
#include <optional>

namespace quorrel {

// What the bridge serves: every request that passed its listener's token check, with the origin the listener
// names. The server knows nothing of what a request means; the handler knows nothing of sockets.
//
// A reply may wait (a prompt held until the user answers): handle() then names the held request, and the
// server tells the handler when its client went away (withdraw) or when it must be answered now (release:
// the server is stopping, or has no room left for held requests). Called on the server's thread only.
class HTTPRequestHandler {
public:
    using Reply = std::function<void(const HTTPResponse& response)>;

    // Calls `reply` exactly once, possibly before returning. When the reply waits, returns a name for the
    // held request, unique among those held at once.
    virtual std::optional<QString> handle(const HTTPRequest& request, const Origin& origin, Reply reply) = 0;
    // The client of the held request has gone: nobody reads its reply any more.
    virtual void withdraw(const QString& held) = 0;
    // Replies to the held request now, with what its client gets when nobody answers.
    virtual void release(const QString& held) = 0;

protected:
    ~HTTPRequestHandler() = default;
};

} // namespace quorrel
