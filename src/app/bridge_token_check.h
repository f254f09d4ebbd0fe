// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <chrono>

namespace quorrel {

// Whether the Quorrel bridge running on 127.0.0.1:`port` takes `token`, the one the hook files carry: a
// bridge started before the token file was made anew (or an older Quorrel, which did not follow the file)
// refuses every hook. The token is sent only to a listener of this user, the same check the hook sender
// makes, and only to an endpoint that acts on nothing: with the token, a GET of the event intake is
// "405 method not allowed"; without it, "401".
class BridgeTokenCheck {
public:
    enum class Outcome {
        noBridge,      // nothing answers on the port
        otherUser,     // the listener belongs to another user: it was told nothing
        takesToken,    // the bridge takes the token
        refusesToken,  // the bridge holds another token
        unknownAnswer, // something answered, but not as a Quorrel bridge does
    };

    static Outcome check(quint16 port, const QString& token,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(800));
};

} // namespace quorrel
