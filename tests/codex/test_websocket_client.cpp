// SPDX-License-Identifier: MIT
// Over 400 lines: the WebSocket client's behaviours share one fixture (a test server and a client opened on
// it), and the upgrade reply and peer-user tables sit beside the connections that depend on them.
#include "codex/unix_socket_peer.h"
#include "codex/websocket_client.h"
#include "codex/websocket_handshake.h"
#include "support/manual_timers.h"
#include "support/websocket_test_server.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorrel;
using quorrel::testing::WebSocketServerConnection;
using quorrel::testing::WebSocketTestServer;
using namespace std::chrono_literals;

namespace {

// Runs every event that is ready now, and those they queue in turn, without waiting for any to come.
void runReadyEvents() {
    // Three passes, so events posted by the handlers of one pass also run in the next; anything
    // posted deeper than that, or arriving from a socket later, is left for a later wait.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
}

// How Pair::open reaches the server: straight at the socket path, through a symlink to it in the
// same temporary folder, or over TCP on the loopback address.
enum class Transport { local, symlink, tcp };

// A server of the given kind and a client opened on it; `server.last()` is the client's connection once
// accepted. The client's deadlines pass only when the test moves `timers` on.
struct Pair {
    // Members are destroyed in reverse order, so the client and its spies go before the server and
    // the folder that holds the socket and symlink paths.
    QTemporaryDir dir;
    WebSocketTestServer server;
    // Declared before `client`, which is built with a reference to it, so the timers exist for the
    // client's whole life.
    ManualTimers timers;
    WebSocketClient client;
    // The spies are attached when the client is built, so an opened() or closed() emitted on the
    // first event-loop pass after open() is already recorded.
    QSignalSpy opened{&client, &WebSocketClient::opened};
    QSignalSpy closed{&client, &WebSocketClient::closed};
    QSignalSpy received{&client, &WebSocketClient::textReceived};

    // The server options are moved into the server; the limits and the manual timers go to the
    // client.
    Pair(WebSocketServerConnection::Options serverOptions, WebSocketClient::Limits limits)
        : server(std::move(serverOptions)), client(limits, timers) {}

    bool open(Transport transport) {
        // For TCP the server listens first and the client then connects to the loopback address on
        // the port it got; the connection completes later, so callers wait on `opened`.
        if (transport == Transport::tcp) {
            if (!server.listenTcp())
                return false;
            client.openTcp(QStringLiteral("127.0.0.1"), server.port());
            return true;
        }
        // The real socket always lives in the temporary folder; only the path given to the client
        // differs between local and symlink.
        const QString socket = dir.path() + QStringLiteral("/real.sock");
        if (!server.listenLocal(socket))
            return false;
        QString path = socket;
        if (transport == Transport::symlink) {
            // Like the daemon's: the path a client knows leads into another folder.
            path = dir.path() + QStringLiteral("/link.sock");
            // QFile::link(target, linkName) creates `path` pointing at the socket; if the link
            // cannot be made, open reports false and the client is never opened.
            if (!QFile::link(socket, path))
                return false;
        }
        client.openLocal(path);
        return true;
    }

    // The text of the newest closed() signal as UTF-8; it is empty both when closed() has not
    // fired and when it fired without a reason, so tests that compare with an empty array first
    // check the closed count.
    QByteArray lastError() const {
        return closed.isEmpty() ? QByteArray() : closed.last().at(0).toString().toUtf8();
    }
};

} // namespace

class TestWebSocketClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void upgradeReply_data();
    void upgradeReply();
    void acceptFollowsTheRfcExample();
    void peerUser_data();
    void peerUser();
    void peerUidOfARealSocket();
    void exchangesMessages_data();
    void exchangesMessages();
    void serverCloses_data();
    void serverCloses();
    void failures_data();
    void failures();
    void burstArrivesCompleteAndInOrder();
    void slotsMayEndTheClient_data();
    void slotsMayEndTheClient();
    void sendsOnlyValidTextWhileOpen();
};

// Rows for websocket_handshake::parseReply, which the test calls with a fixed key and a 256-byte
// header limit.
void TestWebSocketClient::upgradeReply_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status"); // websocket_handshake::Reply::Status
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("error"); // a part of it

    const QByteArray key = "dGhlIHNhbXBsZSBub25jZQ==";
    // Header names are in lower case here; the extra non-standard header must not stop acceptance.
    const QByteArray good =
        "HTTP/1.1 101 Switching Protocols\r\nconnection: Upgrade\r\nupgrade: websocket\r\n"
        "sec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
        "x-codex-websocket-max-unfragmented-message-bytes: 16777216\r\n\r\n";
    using S = websocket_handshake::Reply::Status;
    // Bytes after the blank line belong to the first frame, so `length` counts only the headers,
    // ending at the blank line.
    QTest::newRow("accepted, a frame behind it")
        << QByteArray(good + "\x81\x02hi") << int(S::accepted) << int(good.size()) << QString();
    // Dropping the last CRLF leaves the headers unterminated: the reply is neither accepted nor
    // refused, with length 0 and no error.
    QTest::newRow("headers not ended yet") << good.chopped(2) << int(S::incomplete) << 0 << QString();
    // Expects the header name to match regardless of case and Upgrade to be found as one token of
    // a comma-separated list, regardless of case.
    const QByteArray tokenList =
        QByteArray(good).replace("connection: Upgrade", "Connection: keep-alive, UPGRADE");
    QTest::newRow("connection as a token list")
        << tokenList << int(S::accepted) << int(tokenList.size()) << QString();
    // Any status other than 101 is refused, and the error quotes the status code and its reason
    // phrase.
    QTest::newRow("not 101") << QByteArray("HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n")
                             << int(S::refused) << 0 << QStringLiteral("HTTP 403 Forbidden");
    QTest::newRow("not HTTP") << QByteArray("{\"id\":1}\r\n\r\n") << int(S::refused) << 0
                              << QStringLiteral("did not answer in HTTP");
    QTest::newRow("wrong accept") << QByteArray(good).replace("xOo=", "xOA=") << int(S::refused) << 0
                                  << QStringLiteral("wrong Sec-WebSocket-Accept");
    QTest::newRow("no upgrade header") << QByteArray(good).replace("upgrade: websocket\r\n", "")
                                       << int(S::refused) << 0 << QStringLiteral("Upgrade: websocket");
    QTest::newRow("connection without upgrade")
        << QByteArray(good).replace("connection: Upgrade", "connection: close") << int(S::refused) << 0
        << QStringLiteral("Connection: Upgrade");
    QTest::newRow("extension we never offered")
        << QByteArray(good).replace("\r\n\r\n", "\r\nsec-websocket-extensions: permessage-deflate\r\n\r\n")
        << int(S::refused) << 0 << QStringLiteral("extension");
    QTest::newRow("header without a colon")
        << QByteArray(good).replace("upgrade: websocket", "upgrade websocket") << int(S::refused) << 0
        << QStringLiteral("malformed header");
    // 300 bytes with no blank line exceed the 256-byte limit, so this is refused instead of
    // staying incomplete forever.
    QTest::newRow("endless headers") << QByteArray("HTTP/1.1 101 OK\r\n" + QByteArray(300, 'x'))
                                     << int(S::refused) << 0 << QStringLiteral("larger than 256 bytes");
}

void TestWebSocketClient::upgradeReply() {
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(int, length);
    QFETCH(QString, error);
    // Every row that is not accepted expects length 0, so a partial or refused reply reports no
    // consumed bytes.
    const auto parsed = websocket_handshake::parseReply(reply, "dGhlIHNhbXBsZSBub25jZQ==", 256);
    QCOMPARE(int(parsed.status), status);
    QCOMPARE(parsed.length, length);
    // An empty expected error means the parse must produce no error at all.
    if (error.isEmpty())
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    else
        QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
}

// Checks acceptFor against the same key and accept pair used by the upgradeReply rows.
void TestWebSocketClient::acceptFollowsTheRfcExample() {
    QCOMPARE(websocket_handshake::acceptFor("dGhlIHNhbXBsZSBub25jZQ=="),
             QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    // A key must be 16 bytes once decoded from base64, and two successive keys must differ.
    const QByteArray key = websocket_handshake::newKey();
    QCOMPARE(QByteArray::fromBase64(key).size(), 16);
    QVERIFY(key != websocket_handshake::newKey());
    // The upgrade request for a host must be a GET of the root path carrying the key and version
    // 13, ending in the blank line that closes the headers.
    const QByteArray request = websocket_handshake::request("localhost", key);
    QVERIFY(request.startsWith("GET / HTTP/1.1\r\n"));
    QVERIFY(request.contains(QByteArray("\r\nSec-WebSocket-Key: " + key + "\r\n")));
    QVERIFY(request.contains("\r\nSec-WebSocket-Version: 13\r\n"));
    QVERIFY(request.endsWith("\r\n\r\n"));
}

void TestWebSocketClient::peerUser_data() {
    QTest::addColumn<std::optional<uid_t>>("peer");
    QTest::addColumn<uid_t>("self");
    QTest::addColumn<QString>("problem"); // a part of it; empty: trusted

    QTest::newRow("same user") << std::optional<uid_t>(1000) << uid_t(1000) << QString();
    // Only equal uids pass: root's server is refused for a user, and the next row shows that a
    // client running as root is refused by a user's server too.
    QTest::newRow("root's server, we are a user")
        << std::optional<uid_t>(0) << uid_t(1000) << QStringLiteral("another user (uid 0)");
    QTest::newRow("a user's server, we are root")
        << std::optional<uid_t>(1000) << uid_t(0) << QStringLiteral("another user (uid 1000)");
    // When the peer's uid cannot be read, the result is a problem, not a pass.
    QTest::newRow("unknown peer") << std::optional<uid_t>() << uid_t(1000) << QStringLiteral("cannot tell");
}

void TestWebSocketClient::peerUser() {
    QFETCH(std::optional<uid_t>, peer);
    QFETCH(uid_t, self);
    QFETCH(QString, problem);
    // unixSocketPeerProblem returns an empty string when it has nothing against the peer.
    const QString found = unixSocketPeerProblem(peer, self);
    if (problem.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.contains(problem), qPrintable(found));
}

// Both ends of a socketpair belong to this process, so the peer uid read from either end is our
// own effective uid.
void TestWebSocketClient::peerUidOfARealSocket() {
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    QCOMPARE(unixSocketPeerUid(pair[0]), std::optional<uid_t>(::geteuid()));
    ::close(pair[0]);
    ::close(pair[1]);
    // A pipe is not a socket, so reading a peer uid fails and yields an empty optional rather than
    // some uid.
    int pipe[2];
    QCOMPARE(::pipe(pipe), 0);
    QCOMPARE(unixSocketPeerUid(pipe[0]), std::optional<uid_t>());
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// exchangesMessages runs once for each transport, so the framing is checked the same way over all
// three.
void TestWebSocketClient::exchangesMessages_data() {
    QTest::addColumn<Transport>("transport");
    QTest::newRow("unix socket") << Transport::local;
    QTest::newRow("unix socket behind a symlink") << Transport::symlink;
    QTest::newRow("tcp") << Transport::tcp;
}

// Both ways, a message of exactly the limit, a fragmented message with a ping between its frames, and the
// close handshake started by the client.
void TestWebSocketClient::exchangesMessages() {
    QFETCH(Transport, transport);
    WebSocketServerConnection::Options options;
    WebSocketClient::Limits limits;
    limits.maxMessageBytes = 4096;
    Pair pair(options, limits);
    QVERIFY(pair.open(transport));
    QVERIFY(pair.opened.wait(5000));
    QCOMPARE(pair.client.state(), WebSocketClient::State::open);
    // The server has accepted by the time opened() fires, so last() is the client's connection.
    WebSocketServerConnection* server = pair.server.last();
    QVERIFY(server);
    QSignalSpy serverReceived(server, &WebSocketServerConnection::textReceived);
    QSignalSpy pongs(server, &WebSocketServerConnection::pongReceived);
    QSignalSpy serverClose(server, &WebSocketServerConnection::closeReceived);

    // Non-ASCII UTF-8 must reach the server byte for byte.
    const QByteArray unicode = "{\"text\":\"h\xC3\xA9llo \xF0\x9F\x98\x80\"}";
    QVERIFY(pair.client.sendText(unicode));
    // An empty text message is accepted and arrives as an empty message.
    QVERIFY(pair.client.sendText(QByteArray()));
    QTRY_COMPARE_WITH_TIMEOUT(serverReceived.size(), 2, 5000);
    QCOMPARE(serverReceived.at(0).at(0).toByteArray(), unicode);
    QCOMPARE(serverReceived.at(1).at(0).toByteArray(), QByteArray());

    const QByteArray full(4096, 'a');
    server->sendText(full);
    // One message split into a first text frame without FIN and two continuation frames, with a
    // ping control frame between them; the client must join the parts and answer the ping with a
    // pong carrying the same payload.
    server->sendRaw(WebSocketServerConnection::frame(0x1, "{\"part\":", false) +
                    WebSocketServerConnection::frame(0x9, "are you there") +
                    WebSocketServerConnection::frame(0x0, "1,", false) +
                    WebSocketServerConnection::frame(0x0, "\"end\":true}", true));
    // Exactly two messages: the fragments form one message, and the ping is not delivered as one.
    QTRY_COMPARE_WITH_TIMEOUT(pair.received.size(), 2, 5000);
    QCOMPARE(pair.received.at(0).at(0).toByteArray(), full);
    QCOMPARE(pair.received.at(1).at(0).toByteArray(), QByteArray("{\"part\":1,\"end\":true}"));
    QTRY_COMPARE_WITH_TIMEOUT(pongs.size(), 1, 5000);
    QCOMPARE(pongs.at(0).at(0).toByteArray(), QByteArray("are you there"));

    // close() moves the state to closing at once; closed() comes only after the close handshake
    // with the server completes.
    pair.client.close(1000, "bye");
    QCOMPARE(pair.client.state(), WebSocketClient::State::closing);
    QVERIFY(pair.closed.wait(5000));
    QCOMPARE(pair.closed.size(), 1);
    // An orderly close started by the client leaves no error text.
    QCOMPARE(pair.lastError(), QByteArray());
    QCOMPARE(serverClose.size(), 1);
    QCOMPARE(serverClose.at(0).at(0).value<quint16>(), quint16(1000));
    QCOMPARE(serverClose.at(0).at(1).toByteArray(), QByteArray("bye"));
    QCOMPARE(pair.client.state(), WebSocketClient::State::unconnected);
}

void TestWebSocketClient::serverCloses_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QString>("error"); // a part of it; empty: orderly
    // Codes 1000 and 1001 count as orderly and give no error; 1011 is reported with its code and
    // reason.
    QTest::newRow("normal") << 1000 << QByteArray() << QString();
    QTest::newRow("going away") << 1001 << QByteArray("restart") << QString();
    QTest::newRow("internal error") << 1011 << QByteArray("boom") << QStringLiteral("code 1011: boom");
}

void TestWebSocketClient::serverCloses() {
    QFETCH(int, code);
    QFETCH(QByteArray, reason);
    QFETCH(QString, error);
    Pair pair({}, {});
    QVERIFY(pair.open(Transport::local));
    QVERIFY(pair.opened.wait(5000));
    WebSocketServerConnection* server = pair.server.last();
    QSignalSpy answer(server, &WebSocketServerConnection::closeReceived);
    // The server starts the close; the client must emit closed() once and send back its own close
    // frame.
    server->close(quint16(code), reason);
    QVERIFY(pair.closed.wait(5000));
    QCOMPARE(pair.closed.size(), 1);
    if (error.isEmpty())
        QCOMPARE(pair.lastError(), QByteArray());
    else
        QVERIFY2(pair.lastError().contains(error.toUtf8()), pair.lastError().constData());
    // The client answered with a close frame of its own.
    QTRY_COMPARE_WITH_TIMEOUT(answer.size(), 1, 5000);
}

// What the test server does once the connection is open, each a way the client must fail.
enum class ServerAction { none, sendTooLarge, sendBinary, sendBadUtf8, cutFrame, dropConnection };

void TestWebSocketClient::failures_data() {
    QTest::addColumn<int>("upgrade"); // WebSocketServerConnection::Upgrade
    QTest::addColumn<int>("action");  // ServerAction, once open
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("closeCode"); // what the server receives; 0: no close frame

    using U = WebSocketServerConnection::Upgrade;
    // Rows with a non-normal upgrade never open, so their errors come from the handshake and no
    // close frame is sent.
    QTest::newRow("upgrade never answered") << int(U::never) << int(ServerAction::none)
                                            << QStringLiteral("no answer to the WebSocket upgrade") << 0;
    QTest::newRow("wrong accept") << int(U::wrongAccept) << int(ServerAction::none)
                                  << QStringLiteral("wrong Sec-WebSocket-Accept") << 0;
    QTest::newRow("403 instead of 101")
        << int(U::refuse) << int(ServerAction::none) << QStringLiteral("refused the upgrade: HTTP 403") << 0;
    QTest::newRow("closed during the upgrade")
        << int(U::closeMidHandshake) << int(ServerAction::none)
        << QStringLiteral("closed the connection during the upgrade") << 0;
    // 1001 bytes against a 1000-byte limit; the client must answer with close code 1009.
    QTest::newRow("message over the limit") << int(U::normal) << int(ServerAction::sendTooLarge)
                                            << QStringLiteral("message larger than 1000 bytes") << 1009;
    QTest::newRow("binary frame") << int(U::normal) << int(ServerAction::sendBinary)
                                  << QStringLiteral("binary message") << 1003;
    QTest::newRow("text that is not UTF-8")
        << int(U::normal) << int(ServerAction::sendBadUtf8) << QStringLiteral("not UTF-8") << 1007;
    // The transport ends mid-frame, so no close frame can be sent and closeCode is 0.
    QTest::newRow("closed in the middle of a frame")
        << int(U::normal) << int(ServerAction::cutFrame) << QStringLiteral("in the middle of a message") << 0;
    QTest::newRow("closed without a close frame") << int(U::normal) << int(ServerAction::dropConnection)
                                                  << QStringLiteral("without a close frame") << 0;
}

void TestWebSocketClient::failures() {
    QFETCH(int, upgrade);
    QFETCH(int, action);
    QFETCH(QString, error);
    QFETCH(int, closeCode);
    WebSocketServerConnection::Options options;
    options.upgrade = WebSocketServerConnection::Upgrade(upgrade);
    WebSocketClient::Limits limits;
    limits.maxMessageBytes = 1000;
    // The 300 ms deadline only passes when the test advances the manual timers, so the real time
    // the test takes does not matter.
    limits.handshakeTimeout = std::chrono::milliseconds(300);
    Pair pair(options, limits);
    QSignalSpy accepted(&pair.server, &WebSocketTestServer::accepted);
    QVERIFY(pair.open(Transport::local));
    // QSignalSpy::wait waits for a new emission; if accepted() already fired, the spy's existing
    // record is enough.
    QVERIFY(accepted.wait(5000) || !accepted.isEmpty());
    WebSocketServerConnection* server = pair.server.last();
    // Attached before any action, so the client's close frame to the server is recorded.
    QSignalSpy serverClose(server, &WebSocketServerConnection::closeReceived);
    if (upgrade == int(WebSocketServerConnection::Upgrade::normal)) {
        QVERIFY(pair.opened.wait(5000));
        switch (ServerAction(action)) {
        case ServerAction::sendTooLarge:
            server->sendText(QByteArray(1001, 'x'));
            break;
        case ServerAction::sendBinary:
            server->sendBinary(QByteArray("\x00\x01", 2));
            break;
        case ServerAction::sendBadUtf8:
            server->sendRaw(WebSocketServerConnection::frame(0x1, "\xC3\x28"));
            break;
        case ServerAction::cutFrame:
            // The first 40 bytes of a frame with a 100-byte payload, then the connection drops,
            // leaving the frame unfinished.
            server->sendRaw(WebSocketServerConnection::frame(0x1, QByteArray(100, 'y')).first(40));
            server->drop();
            break;
        case ServerAction::dropConnection:
            server->drop();
            break;
        case ServerAction::none:
            break;
        }
    } else if (upgrade == int(WebSocketServerConnection::Upgrade::never)) {
        // The unanswered upgrade fails once its deadline has passed, not before.
        pair.timers.advance(limits.handshakeTimeout - 1ms);
        runReadyEvents();
        QCOMPARE(pair.closed.size(), 0);
        pair.timers.advance(1ms);
    }
    QTRY_COMPARE_WITH_TIMEOUT(pair.closed.size(), 1, 5000);
    QVERIFY2(pair.lastError().contains(error.toUtf8()), pair.lastError().constData());
    // No row delivers a message: an oversized, binary, invalid or cut-off message is never
    // emitted.
    QCOMPARE(pair.received.size(), 0);
    QCOMPARE(pair.client.state(), WebSocketClient::State::unconnected);
    if (closeCode != 0) {
        QTRY_COMPARE_WITH_TIMEOUT(serverClose.size(), 1, 5000);
        QCOMPARE(serverClose.at(0).at(0).value<quint16>(), quint16(closeCode));
    }
    // Nothing more follows the one closed().
    runReadyEvents();
    QCOMPARE(pair.closed.size(), 1);
}

void TestWebSocketClient::burstArrivesCompleteAndInOrder() {
    // 10000 short messages each way, sent in the same loop so both directions carry traffic at
    // once; the 60-second timeouts allow for a slow machine.
    constexpr int count = 10000;
    Pair pair({}, {});
    QVERIFY(pair.open(Transport::local));
    QVERIFY(pair.opened.wait(5000));
    WebSocketServerConnection* server = pair.server.last();
    QList<QByteArray> atServer;
    connect(server, &WebSocketServerConnection::textReceived, this,
            [&atServer](const QByteArray& message) { atServer.append(message); });
    for (int i = 0; i < count; ++i) {
        const QByteArray message = "{\"n\":" + QByteArray::number(i) + "}";
        server->sendText(message);
        QVERIFY(pair.client.sendText(message));
    }
    QTRY_COMPARE_WITH_TIMEOUT(pair.received.size(), count, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(atServer.size(), count, 60000);
    for (int i = 0; i < count; ++i) {
        const QByteArray expected = "{\"n\":" + QByteArray::number(i) + "}";
        QCOMPARE(pair.received.at(i).at(0).toByteArray(), expected);
        QCOMPARE(atServer.at(i), expected);
    }
    // Neither direction may end the connection under the load.
    QCOMPARE(pair.closed.size(), 0);
}

enum class SlotAction { deleteClient, abortClient, closeClient, spinEventLoop };

void TestWebSocketClient::slotsMayEndTheClient_data() {
    QTest::addColumn<int>("slotAction");
    QTest::addColumn<int>("closedSignals");
    QTest::addColumn<QList<QByteArray>>("messages"); // what the slot sees, in order
    QTest::addColumn<QString>("error");              // of closed(), a part of it
    // Deleting the client ends all emission: only "0" is seen and no closed() follows. Aborting
    // also stops delivery after "0" but emits one closed(); close() still lets all five messages
    // already read arrive.
    const QList<QByteArray> first = {"0"};
    QTest::newRow("deleted") << int(SlotAction::deleteClient) << 0 << first << QString();
    QTest::newRow("aborted") << int(SlotAction::abortClient) << 1 << first << QString();
    QTest::newRow("closed") << int(SlotAction::closeClient) << 1 << QList<QByteArray>{"0", "1", "2", "3", "4"}
                            << QString();
    // The server's end of stream comes while the slot's event loop runs: every message still arrives, in
    // order, before closed().
    QTest::newRow("event loop spun") << int(SlotAction::spinEventLoop) << 1
                                     << QList<QByteArray>{"0", "1", "2", "3", "4"}
                                     << QStringLiteral("without a close frame");
}

// Five messages arrive in one read, then the server drops the connection; the slot of the first message ends
// the client in its own way, or spins an event loop. Deleting must not crash, and after closed() (or the
// deletion) no message is emitted.
void TestWebSocketClient::slotsMayEndTheClient() {
    QFETCH(int, slotAction);
    QFETCH(int, closedSignals);
    QFETCH(QList<QByteArray>, messages);
    QFETCH(QString, error);
    WebSocketTestServer server({});
    QTemporaryDir dir;
    QVERIFY(server.listenLocal(dir.path() + QStringLiteral("/s.sock")));
    QPointer<WebSocketClient> client = new WebSocketClient;
    QSignalSpy opened(client, &WebSocketClient::opened);
    QList<QByteArray> seen;
    // `afterClosed` counts messages emitted after closed(); the test requires it to stay 0.
    int closedCount = 0, afterClosed = 0;
    QString closedError;
    connect(client, &WebSocketClient::closed, this, [&](const QString& why) {
        ++closedCount;
        closedError = why;
    });
    connect(client, &WebSocketClient::textReceived, this, [&](const QByteArray& message) {
        if (closedCount > 0)
            ++afterClosed;
        seen.append(message);
        // Only the first message triggers the action; later ones are just recorded.
        if (seen.size() > 1)
            return;
        switch (SlotAction(slotAction)) {
        case SlotAction::deleteClient:
            // The client is deleted from inside its own textReceived signal.
            delete client.data();
            break;
        case SlotAction::abortClient:
            client->abort();
            break;
        case SlotAction::closeClient:
            client->close();
            break;
        case SlotAction::spinEventLoop:
            // A nested event loop for 200 ms, during which the server's drop is read.
            QTest::qWait(200);
            break;
        }
    });
    client->openLocal(dir.path() + QStringLiteral("/s.sock"));
    QVERIFY(opened.wait(5000));
    // The five frames are joined into one write so that they reach the client in one read.
    QByteArray five;
    for (int i = 0; i < 5; ++i)
        five += WebSocketServerConnection::frame(0x1, QByteArray::number(i));
    server.last()->sendRaw(five);
    server.last()->drop();
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 5000);
    // For the deleted row the expected count is 0 and passes at once, so the checks after
    // runReadyEvents catch anything that comes late.
    QTRY_COMPARE_WITH_TIMEOUT(closedCount, closedSignals, 5000);
    runReadyEvents();
    QCOMPARE(afterClosed, 0);
    QCOMPARE(closedCount, closedSignals);
    QCOMPARE(seen, messages);
    QVERIFY2(closedError.contains(error), qPrintable(closedError));
    delete client.data();
}

void TestWebSocketClient::sendsOnlyValidTextWhileOpen() {
    // A client that was never opened refuses to send and stays unconnected.
    WebSocketClient idle;
    QVERIFY(!idle.sendText("{}"));
    QCOMPARE(idle.state(), WebSocketClient::State::unconnected);

    Pair pair({}, {});
    QVERIFY(pair.open(Transport::tcp));
    // Right after openTcp the state is connecting, and sending before opened() is refused.
    QCOMPARE(pair.client.state(), WebSocketClient::State::connecting);
    QVERIFY(!pair.client.sendText("{}"));
    QVERIFY(pair.opened.wait(5000));
    // Invalid UTF-8 is refused while open, and the next valid send still succeeds.
    QVERIFY(!pair.client.sendText("\xC3\x28"));
    QVERIFY(pair.client.sendText("{}"));
    pair.client.abort();
    // abort() emits nothing directly; closed() arrives from the event loop, with an empty reason.
    QCOMPARE(pair.closed.size(), 0); // queued, never from inside abort()
    QVERIFY(pair.closed.wait(5000));
    QCOMPARE(pair.lastError(), QByteArray());
    // After abort() the client no longer sends.
    QVERIFY(!pair.client.sendText("{}"));

    // Nothing at the path: closed() with the reason, after openLocal has returned.
    pair.client.openLocal(pair.dir.path() + QStringLiteral("/nobody.sock"));
    // The failed connect is not reported inside openLocal; the count is still 1 until the queued
    // closed() arrives.
    QCOMPARE(pair.closed.size(), 1);
    QVERIFY(pair.closed.wait(5000));
    QVERIFY2(pair.lastError().contains("cannot connect"), pair.lastError().constData());
}

QTEST_GUILESS_MAIN(TestWebSocketClient)
#include "test_websocket_client.moc"
