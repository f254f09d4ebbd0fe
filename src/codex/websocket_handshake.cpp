// SPDX-License-Identifier: MIT
#include "codex/websocket_handshake.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>
#include <array>

namespace quorrel::websocket_handshake {

namespace {

// The fixed value RFC 6455 joins to the client's key before hashing. A server that answers with
// the hash shows it read this request as a WebSocket upgrade.
constexpr QByteArrayView acceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

Reply refused(QString why) {
    return {Reply::Status::refused, 0, std::move(why)};
}

// Peer text shown in an error: printable ASCII only, and short.
QString shown(QByteArrayView text) {
    // At most 80 bytes are shown. Each byte outside printable ASCII, including control bytes and
    // every byte of a UTF-8 sequence, becomes '?'.
    QString out;
    for (const char c : text.first(std::min<qsizetype>(text.size(), 80)))
        out.append(c >= 0x20 && c < 0x7F ? QChar::fromLatin1(c) : QChar(u'?'));
    return out;
}

// Matches `token` against each comma-separated item, trimmed and ignoring case: "keep-alive,
// Upgrade" holds "upgrade".
bool hasToken(QByteArrayView list, QByteArrayView token) {
    for (const QByteArray& item : list.toByteArray().split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

QByteArray newKey() {
    // Four 32-bit words make the 16 bytes, which base64 turns into 24 characters.
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words).toBase64();
}

QByteArray acceptFor(QByteArrayView key) {
    // SHA-1 of the key followed by the constant, then base64: the 20-byte digest becomes 28
    // characters.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key);
    hash.addData(acceptGuid);
    return hash.result().toBase64();
}

QByteArray request(QByteArrayView host, QByteArrayView key) {
    QByteArray text = "GET / HTTP/1.1\r\nHost: ";
    text.append(host);
    text.append("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ");
    text.append(key);
    text.append("\r\nSec-WebSocket-Version: 13\r\n\r\n");
    return text;
}

Reply parseReply(QByteArrayView bytes, QByteArrayView key, qsizetype maxBytes) {
    // Only the first maxBytes bytes are searched, so the blank line must end within them. With
    // maxBytes 16384, 10000 bytes without it are incomplete, while 16384 or more are refused.
    const QByteArrayView window = bytes.first(std::min(bytes.size(), maxBytes));
    const qsizetype end = window.indexOf("\r\n\r\n");
    if (end < 0) {
        if (bytes.size() >= maxBytes)
            return refused(QStringLiteral("the upgrade reply is larger than ") + QString::number(maxBytes) +
                           QStringLiteral(" bytes"));
        return {};
    }
    // Lines are split on '\n'. The '\r' of each line is removed by trimming for the status line
    // and by chopping for the headers.
    const QList<QByteArray> lines = window.first(end).toByteArray().split('\n');
    // "HTTP/1.1 101 Switching Protocols"
    const QByteArray statusLine = lines.first().trimmed();
    const QList<QByteArray> statusParts = statusLine.split(' ');
    if (statusParts.size() < 2 || !statusParts[0].startsWith("HTTP/1."))
        return refused(QStringLiteral("the server did not answer in HTTP: \"") + shown(statusLine) +
                       QStringLiteral("\""));
    // The error shows the status after the version: "HTTP/1.1 404 Not Found" gives "HTTP 404 Not
    // Found".
    if (statusParts[1] != "101")
        return refused(QStringLiteral("the server refused the upgrade: HTTP ") +
                       shown(statusLine.mid(statusParts[0].size() + 1)));

    QByteArray upgrade, connection, accept;
    bool extensions = false, protocol = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or one that starts with it, has no header name.
        if (colon <= 0)
            return refused(QStringLiteral("malformed header in the upgrade reply: \"") + shown(line) +
                           QStringLiteral("\""));
        const QByteArray name = line.first(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Repeated Connection headers are joined with commas, so hasToken() sees every token. For
        // Upgrade and Sec-WebSocket-Accept, the last header wins.
        if (name == "upgrade")
            upgrade = value;
        else if (name == "connection")
            connection = connection.isEmpty() ? value : QByteArray(connection + ',' + value);
        else if (name == "sec-websocket-accept")
            accept = value;
        else if (name == "sec-websocket-extensions")
            extensions = true;
        else if (name == "sec-websocket-protocol")
            protocol = true;
    }
    if (upgrade.compare("websocket", Qt::CaseInsensitive) != 0)
        return refused(QStringLiteral("the upgrade reply does not say Upgrade: websocket"));
    if (!hasToken(connection, "upgrade"))
        return refused(QStringLiteral("the upgrade reply does not say Connection: Upgrade"));
    if (accept != acceptFor(key))
        return refused(QStringLiteral("wrong Sec-WebSocket-Accept"));
    // The request offered neither, so any such header refuses the reply, whatever its value.
    if (extensions || protocol)
        return refused(
            QStringLiteral("the server chose a WebSocket extension or subprotocol we did not offer"));
    // length counts the headers plus the 4-byte blank line: a blank line found at 120 gives 124.
    // Any bytes from there on belong to the frame layer.
    return {Reply::Status::accepted, end + 4, {}};
}

} // namespace quorrel::websocket_handshake
