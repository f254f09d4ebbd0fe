// SPDX-License-Identifier: MIT
#include "codex/websocket_frame_session.h"

#include <QRandomGenerator>
#include <cstring>
#include <utility>
#include <wslay/wslay.h>

namespace quorrel {

namespace {

constexpr qsizetype maxCloseReasonBytes = 123; // a control frame carries 125 bytes, two of them the code

// Cuts `reason` to what a close frame carries without splitting a UTF-8 sequence.
QByteArrayView closeReason(QByteArrayView reason) {
    if (reason.size() <= maxCloseReasonBytes)
        return reason;
    // reason[end] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx),
    // the cut moves back, so the cut lands just before the lead byte of that sequence.
    qsizetype end = maxCloseReasonBytes;
    // Example: a 3-byte character at offsets 122 to 124 makes reason[123] a continuation byte. end
    // drops to 122, the lead byte stops the loop, and the 122 bytes before the character are kept.
    while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80)
        --end;
    return reason.first(end);
}

} // namespace

// Only an exact, non-zero multiple of a mebibyte is given in MiB: 16777216 gives "16 MiB", while
// 1572864 (1.5 MiB) and 0 give "1572864 bytes" and "0 bytes".
QString sizeText(quint64 bytes) {
    constexpr quint64 mebibyte = 1024 * 1024;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return QString::number(bytes / mebibyte) + QStringLiteral(" MiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

// wslay calls these with the session as user data; they never block: input comes from the bytes handed to
// receive(), output goes into a buffer the owner drains.
struct WebSocketFrameSession::Callbacks {
    // The user data is always the session, registered as `this` when the context is created.
    static WebSocketFrameSession& self(void* user) { return *static_cast<WebSocketFrameSession*>(user); }

    // Hands wslay the unread part of the bytes given to the current receive() call, at most
    // `length` at a time, and moves m_input past them. Once they are used up it reports
    // WSLAY_ERR_WOULDBLOCK, so wslay_event_recv() stops reading and returns.
    static ssize_t recv(wslay_event_context_ptr context, uint8_t* buffer, size_t length, int, void* user) {
        QByteArrayView& input = self(user).m_input;
        if (input.isEmpty()) {
            wslay_event_set_error(context, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        const auto count = std::min<qsizetype>(input.size(), qsizetype(length));
        std::memcpy(buffer, input.data(), size_t(count));
        input = input.sliced(count);
        return count;
    }

    // Takes every byte and reports the full length as written, so wslay never holds a partly sent
    // frame; the owner drains m_output through takeOutput().
    static ssize_t send(wslay_event_context_ptr, const uint8_t* data, size_t length, int, void* user) {
        self(user).m_output.append(reinterpret_cast<const char*>(data), qsizetype(length));
        return ssize_t(length);
    }

    // Fills the mask four bytes per random word; a 4-byte mask takes one word, and a tail shorter
    // than a word copies only the first bytes of the last one.
    static int genmask(wslay_event_context_ptr, uint8_t* buffer, size_t length, void*) {
        // Masks must be unpredictable to the page a proxy might cache for (RFC 6455 section 10.3).
        while (length > 0) {
            const quint32 word = QRandomGenerator::system()->generate();
            const size_t count = std::min(length, sizeof word);
            std::memcpy(buffer, &word, count);
            buffer += count;
            length -= count;
        }
        return 0;
    }

    // Control frames may come between the fragments of a data message, so they are kept out of
    // this tracking and cannot clear m_fragmented. For a data frame, m_inFrame holds until
    // frameEnd(), and m_fragmented follows the FIN bit: a first fragment without FIN sets it, and
    // the final continuation frame, which carries FIN, clears it.
    static void frameStart(wslay_event_context_ptr, const wslay_event_on_frame_recv_start_arg* arg,
                           void* user) {
        WebSocketFrameSession& session = self(user);
        if (wslay_is_ctrl_frame(arg->opcode))
            return;
        if (arg->opcode == WSLAY_BINARY_FRAME && !session.m_options.acceptBinary) {
            // Refused at its first frame, before any of it is buffered.
            session.fail(WSLAY_CODE_UNSUPPORTED_DATA, QStringLiteral("the server sent a binary message"));
            return;
        }
        session.m_inFrame = true;
        session.m_fragmented = !arg->fin;
    }

    static void frameEnd(wslay_event_context_ptr, void* user) { self(user).m_inFrame = false; }

    // Called with each complete message, already reassembled and, for text, UTF-8 checked by
    // wslay.
    static void message(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg, void* user) {
        WebSocketFrameSession& session = self(user);
        const QByteArray payload(reinterpret_cast<const char*>(arg->msg), qsizetype(arg->msg_length));
        switch (arg->opcode) {
        case WSLAY_TEXT_FRAME:
            session.m_messages.append({Kind::text, payload});
            break;
        case WSLAY_BINARY_FRAME:
            if (session.m_options.acceptBinary)
                session.m_messages.append({Kind::binary, payload});
            break;
        case WSLAY_PONG:
            session.m_messages.append({Kind::pong, payload});
            break;
        case WSLAY_CONNECTION_CLOSE:
            // A close payload is a 2-byte code followed by the reason, so only the bytes past the
            // first two are kept. A payload that is just the code, or is empty, leaves an empty
            // reason; the code itself comes from closeCodeReceived().
            session.m_closeReason = payload.size() > 2 ? payload.mid(2) : QByteArray();
            break;
        default:
            break; // pings are answered by wslay itself
        }
    }
};

// The context keeps `this` as user data, so each callback reaches this session's input, output and
// message list.
WebSocketFrameSession::WebSocketFrameSession(Options options) : m_options(options) {
    wslay_event_callbacks callbacks{};
    callbacks.recv_callback = &Callbacks::recv;
    callbacks.send_callback = &Callbacks::send;
    callbacks.genmask_callback = &Callbacks::genmask;
    callbacks.on_frame_recv_start_callback = &Callbacks::frameStart;
    callbacks.on_frame_recv_end_callback = &Callbacks::frameEnd;
    callbacks.on_msg_recv_callback = &Callbacks::message;
    const int status = m_options.role == Role::client
                           ? wslay_event_context_client_init(&m_context, &callbacks, this)
                           : wslay_event_context_server_init(&m_context, &callbacks, this);
    // A non-zero status leaves no context to work with, and the process ends.
    if (status != 0)
        qFatal("wslay: out of memory");
    // wslay enforces the limit itself: a message growing past it stops reading and queues a close
    // with 1009, which noteUnexpectedStop() then names.
    wslay_event_config_set_max_recv_msg_length(m_context, m_options.maxMessageBytes);
}

WebSocketFrameSession::~WebSocketFrameSession() {
    wslay_event_context_free(m_context);
}

void WebSocketFrameSession::receive(QByteArrayView bytes) {
    if (readingStopped() || bytes.isEmpty())
        return;
    // m_input views the caller's bytes only while wslay_event_recv() runs. It is reset right
    // after, so no callback can reach them once receive() returns.
    m_input = bytes;
    // A non-zero return fails the connection with 1011 (WSLAY_CODE_INTERNAL_SERVER_ERROR).
    if (wslay_event_recv(m_context) != 0)
        fail(WSLAY_CODE_INTERNAL_SERVER_ERROR, QStringLiteral("out of memory reading a message"));
    m_input = {};
    // Runs after every batch, so a stop that wslay made on its own during this call is recorded
    // with its cause.
    noteUnexpectedStop();
}

// wslay stops reading by itself on a protocol error, a message over the limit or text that is not UTF-8,
// queueing the close frame that says which; the code it sends names the cause.
void WebSocketFrameSession::noteUnexpectedStop() {
    // Only a stop that is neither the peer's close nor a failure of ours counts. m_stoppedByUs
    // also keeps a second call from overwriting the first cause.
    if (!readingStopped() || closeReceived() || m_stoppedByUs)
        return;
    m_stoppedByUs = true;
    // wslay records the code it sent once the close frame goes through the send callback, so the
    // output is pumped before that code is read.
    pumpOutput();
    switch (wslay_event_get_status_code_sent(m_context)) {
    case WSLAY_CODE_MESSAGE_TOO_BIG:
        // Example: a 20 MiB message under the default limit ends as "message larger than 16 MiB".
        m_failure = QStringLiteral("message larger than ") + sizeText(m_options.maxMessageBytes);
        break;
    case WSLAY_CODE_INVALID_FRAME_PAYLOAD_DATA:
        m_failure = QStringLiteral("the server sent text that is not UTF-8");
        break;
    default:
        m_failure = QStringLiteral("the server broke the WebSocket protocol");
        break;
    }
}

// Only the first failure is kept: a later call returns before touching m_failure or queueing
// another close. The close frame goes out on the next takeOutput(). Shutting reading makes further
// receive() calls return at once.
void WebSocketFrameSession::fail(quint16 code, QString why) {
    if (m_stoppedByUs)
        return;
    m_stoppedByUs = true;
    m_failure = std::move(why);
    wslay_event_queue_close(m_context, code, nullptr, 0);
    wslay_event_shutdown_read(m_context);
}

// The list is handed back and left empty, so each message is returned once.
QList<WebSocketFrameSession::Message> WebSocketFrameSession::takeMessages() {
    return std::exchange(m_messages, {});
}

void WebSocketFrameSession::pumpOutput() {
    // The send callback takes everything, so one call empties wslay's queue.
    if (wslay_event_want_write(m_context))
        wslay_event_send(m_context);
}

// Pumps first, so the returned bytes include frames queued since the last call, such as pongs and
// close frames.
QByteArray WebSocketFrameSession::takeOutput() {
    pumpOutput();
    return std::exchange(m_output, {});
}

bool WebSocketFrameSession::queueText(QByteArrayView utf8) {
    const wslay_event_msg message{WSLAY_TEXT_FRAME, reinterpret_cast<const uint8_t*>(utf8.data()),
                                  size_t(utf8.size())};
    return wslay_event_queue_msg(m_context, &message) == 0;
}

bool WebSocketFrameSession::queueBinary(QByteArrayView bytes) {
    const wslay_event_msg message{WSLAY_BINARY_FRAME, reinterpret_cast<const uint8_t*>(bytes.data()),
                                  size_t(bytes.size())};
    return wslay_event_queue_msg(m_context, &message) == 0;
}

// A control frame carries at most 125 bytes, so a longer payload is cut: a 200-byte payload sends
// only its first 125 bytes.
bool WebSocketFrameSession::queuePing(QByteArrayView payload) {
    const wslay_event_msg message{WSLAY_PING, reinterpret_cast<const uint8_t*>(payload.data()),
                                  size_t(std::min<qsizetype>(payload.size(), 125))};
    return wslay_event_queue_msg(m_context, &message) == 0;
}

bool WebSocketFrameSession::queueClose(quint16 code, QByteArrayView reason) {
    // Cut to at most 123 bytes on a UTF-8 boundary before queueing, leaving room for the 2-byte
    // code.
    const QByteArrayView cut = closeReason(reason);
    return wslay_event_queue_close(m_context, code, reinterpret_cast<const uint8_t*>(cut.data()),
                                   size_t(cut.size())) == 0;
}

bool WebSocketFrameSession::closeReceived() const {
    return wslay_event_get_close_received(m_context) != 0;
}

quint16 WebSocketFrameSession::closeCodeReceived() const {
    return wslay_event_get_status_code_received(m_context);
}

bool WebSocketFrameSession::closeSent() const {
    return wslay_event_get_close_sent(m_context) != 0;
}

bool WebSocketFrameSession::readingStopped() const {
    return wslay_event_get_read_enabled(m_context) == 0;
}

} // namespace quorrel
