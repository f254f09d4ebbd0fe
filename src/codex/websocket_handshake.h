// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace quorrel {

// The client side of the WebSocket upgrade (RFC 6455 section 4): the request, and the check of the server's
// reply. The reply is read only up to a bound, so a peer that never ends its headers costs nothing more.
namespace websocket_handshake {

// A fresh Sec-WebSocket-Key: 16 random bytes, base64.
QByteArray newKey();
// What the server must answer in Sec-WebSocket-Accept for `key`.
QByteArray acceptFor(QByteArrayView key);
// "GET / HTTP/1.1" with Host, Upgrade, Connection, Sec-WebSocket-Key and Sec-WebSocket-Version 13.
QByteArray request(QByteArrayView host, QByteArrayView key);

struct Reply {
    enum class Status { incomplete, accepted, refused };
    Status status = Status::incomplete;
    // accepted: how many bytes of the input the reply took; what follows belongs to the frame layer.
    qsizetype length = 0;
    // refused: why, in words fit for a status line.
    QString error;
};

// Checks the start of what the server sent. Incomplete until the blank line that ends the headers arrives;
// refused when it does not come within `maxBytes`, or when the reply is not a 101 upgrade to websocket with
// the right Sec-WebSocket-Accept, or chooses an extension or subprotocol we did not offer.
Reply parseReply(QByteArrayView bytes, QByteArrayView key, qsizetype maxBytes);

} // namespace websocket_handshake

} // namespace quorrel
