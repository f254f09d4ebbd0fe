// SPDX-License-Identifier: MIT
#include "base/utf8.h"
#include "codex/websocket_frame_session.h"
#include "codex/websocket_handshake.h"

#include <cstdint>
#include <cstdlib>

// Input: one byte choosing the message limit, one the size of the slices the rest is fed in (so frames and
// headers are cut anywhere), then the bytes a server sends. Besides memory safety, checks the frame layer's
// promises in client role: only text within the limit and well-formed UTF-8 (or pongs) comes out, a failure
// stops reading, nothing is read after that, and whatever we write is masked. The same bytes also go through
// the upgrade reply parser, which may accept only a reply that ends in a blank line within its bound.
namespace {

using quorrel::WebSocketFrameSession;

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkOutput(const QByteArray& out) {
    // A client frame: the mask bit of its second byte is set.
    if (!out.isEmpty())
        check(out.size() >= 2 && (static_cast<unsigned char>(out[1]) & 0x80) != 0);
}

void readAsClient(QByteArrayView bytes, quint64 limit, qsizetype slice) {
    WebSocketFrameSession session({WebSocketFrameSession::Role::client, limit, false});
    for (qsizetype at = 0; at < bytes.size(); at += slice) {
        const bool stoppedBefore = session.readingStopped();
        session.receive(bytes.sliced(at, std::min(slice, bytes.size() - at)));
        const auto messages = session.takeMessages();
        if (stoppedBefore)
            check(messages.isEmpty());
        for (const auto& message : messages) {
            check(message.kind != WebSocketFrameSession::Kind::binary);
            if (message.kind == WebSocketFrameSession::Kind::text) {
                check(quint64(message.payload.size()) <= limit);
                check(quorrel::isValidUtf8(
                    std::string_view(message.payload.constData(), message.payload.size())));
            } else {
                check(message.payload.size() <= 125);
            }
        }
        if (!session.failure().isEmpty())
            check(session.readingStopped());
        checkOutput(session.takeOutput());
    }
    if (!session.readingStopped())
        check(session.queueClose(1000, QByteArray(200, 'r')));
    checkOutput(session.takeOutput());
}

void parseUpgradeReply(QByteArrayView bytes, qsizetype bound) {
    const auto reply = quorrel::websocket_handshake::parseReply(bytes, "dGhlIHNhbXBsZSBub25jZQ==", bound);
    using Status = quorrel::websocket_handshake::Reply::Status;
    if (reply.status == Status::accepted) {
        check(reply.length >= 4 && reply.length <= std::min(bytes.size(), bound));
        check(bytes.first(reply.length).endsWith("\r\n\r\n"));
    } else {
        check(reply.length == 0);
        check((reply.status == Status::refused) != reply.error.isEmpty());
        if (reply.status == Status::incomplete)
            check(bytes.size() < bound);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const quint64 limit = data[0] < 128 ? quint64(data[0]) * 8 : 16 * 1024 * 1024;
    const qsizetype slice = data[1] % 32 + 1;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 2, qsizetype(size) - 2);
    readAsClient(bytes, limit, slice);
    readAsClient(bytes, limit, bytes.size() + 1);
    parseUpgradeReply(bytes, 16 * 1024);
    parseUpgradeReply(bytes, 64);
    return 0;
}
