// SPDX-License-Identifier: MIT
// Over 400 lines: one test program per class; the cases share the real loopback server and client rig.
#include "agents/hook_router.h"
#include "base/bridge_wire.h"
#include "bridge/local_http_server.h"
#include "claude/claude_pending_request_registry.h"
#include "model/agent_session_store.h"
#include "support/claude_permission_body.h"
#include "support/manual_timers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace quorrel;
using namespace quorrel::testing;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// Runs every event that is ready now, without waiting for any to come.
void settle() {
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
}

const QString token = QString::fromLatin1(QByteArray("0123456789abcdefghijklmnopqrstuv").toBase64());

// A client on a plain socket, so that the tests control exactly what is sent and when, and can half-close.
// Every wait runs the event loop, because the server lives on this same thread.
class RawClient {
public:
    // `receiveBuffer`: a small one makes the server wait for the client to read a large response.
    explicit RawClient(quint16 port, int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Loopback connections complete in the kernel, without waiting for the server to accept.
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    // Connected to the Unix socket at `path` instead.
    explicit RawClient(const QString& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray file = QFile::encodeName(path);
        std::memcpy(address.sun_path, file.constData(),
                    std::min(size_t(file.size()), sizeof address.sun_path - 1));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~RawClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }

    // Sends everything, reading whatever the server answers meanwhile. False when the connection failed or
    // the server closed it first.
    bool send(const QByteArray& bytes, int timeoutMs = 20000) {
        qsizetype sent = 0;
        const bool done = QTest::qWaitFor(
            [&] {
                while (sent < bytes.size() && !m_failed) {
                    const ssize_t n =
                        ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
                    if (n < 0) {
                        if (errno != EAGAIN && errno != EWOULDBLOCK)
                            m_failed = true;
                        break;
                    }
                    sent += n;
                }
                receive();
                return sent == bytes.size() || m_failed;
            },
            timeoutMs);
        return done && !m_failed;
    }

    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }
    void close() {
        ::close(m_fd);
        m_fd = -1;
    }

    // Waits until the server has closed its side; true when it did so in time without resetting.
    bool waitForEnd(int timeoutMs = 10000) {
        (void)QTest::qWaitFor(
            [&] {
                receive();
                return m_ended || m_resetError != 0;
            },
            timeoutMs);
        return m_ended && m_resetError == 0;
    }

    // Waits until at least `size` bytes have arrived.
    bool waitForBytes(qsizetype size, int timeoutMs = 10000) {
        return QTest::qWaitFor(
            [&] {
                receive();
                return m_received.size() >= size;
            },
            timeoutMs);
    }

    // Lets the server handle what is pending (loopback bytes are in its socket by the time send() returns)
    // and reports whether nothing (no data, no end) has come back. Time does not pass for the server's
    // deadlines, which only the test's timers move on.
    bool isSilent() {
        settle();
        receive();
        return m_received.isEmpty() && !m_ended && m_resetError == 0;
    }
    // Likewise, whether the server has neither closed nor reset the connection.
    bool isOpen() {
        settle();
        receive();
        return !m_ended && m_resetError == 0;
    }

    const QByteArray& received() const { return m_received; }
    bool ended() const { return m_ended; }
    int resetError() const { return m_resetError; }

private:
    void receive() {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                m_received.append(chunk, n);
                continue;
            }
            if (n == 0)
                m_ended = true;
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                m_resetError = errno;
            return;
        }
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_failed = false;
    bool m_ended = false;
    int m_resetError = 0;
    QByteArray m_received;
};

QByteArray response(const QByteArray& statusLine, const QByteArray& body) {
    return "HTTP/1.1 " + statusLine +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray post(const QByteArray& path, const QByteArray& body, bool withToken = true) {
    QByteArray raw = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (withToken)
        raw += "Authorization: Bearer " + token.toLatin1() + "\r\n";
    return raw + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A request with the given Authorization header value (none when empty).
QByteArray requestWith(const QByteArray& method, const QByteArray& path, const QByteArray& authorization,
                       const QByteArray& body = {}) {
    QByteArray raw = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!authorization.isEmpty())
        raw += "Authorization: " + authorization + "\r\n";
    return raw + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray eventBody(const QString& sessionID) {
    return QByteArray::fromStdString(
        AgentEvent::make(AgentKind::codex, sessionID, AgentEventKind::workStarted).toJson().dump());
}

// The store, the registry, the router and a started server, all on the test's thread, the server's deadlines
// on timers the test moves on.
struct Bridge {
    explicit Bridge(HTTPServerLimits limits = {}) : server(&router, limits, timers) {
        const Result<void> started = server.start(0, token);
        if (!started)
            qFatal("cannot start the bridge: %s", qPrintable(started.error().description));
    }
    quint16 port() const { return server.port(); }

    ManualTimers timers;
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    HookRouter router{&store, &registry};
    LocalHTTPServer server;
};

const QByteArray fallbackResponse = response("200 OK", "{}");

// A handler that answers every request at once and keeps where each came from.
class RecordingHandler final : public HTTPRequestHandler {
public:
    std::optional<QString> handle(const HTTPRequest& request, const Origin& origin, Reply reply) override {
        origins.append(origin);
        paths.append(QByteArray::fromStdString(request.path));
        reply({202, QByteArrayLiteral("{}")});
        return std::nullopt;
    }
    void withdraw(const QString&) override {}
    void release(const QString&) override {}

    QList<Origin> origins;
    QList<QByteArray> paths;
};

} // namespace

class TestLocalHTTPServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void exactResponses_data();
    void exactResponses();
    void requestSplitOverSegmentsIsAnsweredAfterTheLastByte();
    void clientFinishingEarlyGetsBadRequest_data();
    void clientFinishingEarlyGetsBadRequest();
    void errorResponseReachesClientThatIsStillSending_data();
    void errorResponseReachesClientThatIsStillSending();
    void bufferIsBoundedBeforeParsing();
    void fullTableMakesRoomByClosingTheOldestUnfinishedConnection();
    void floodLeavesRoomForTheUsersOwnHooks_data();
    void floodLeavesRoomForTheUsersOwnHooks();
    void heldPromptsNeverShutOutEvents_data();
    void heldPromptsNeverShutOutEvents();
    void anotherUsersFloodKeepsToItsShare();
    void unfinishedHeadersAreCutOffSoonerThanAnUnfinishedBody();
    void silentClientIsCutOffButWaitingPermissionRequestIsNot();
    void largeAnswerReachesSlowReader();
    void waitingClientThatGoesAwayWithdrawsItsPrompt();
    void waitingClientGetsFallbackOnShutdown_data();
    void waitingClientGetsFallbackOnShutdown();
    void oneWakeUpAcceptsABoundedBatch();
    void stopReleasesThePort();
    void startOnTakenPortFails();
    void headlessAnswersPermissionRequestsAtOnce();
    void eachListenerNamesItsOriginAndChecksItsOwnToken_data();
    void eachListenerNamesItsOriginAndChecksItsOwnToken();
    void stopRemovesTheUnixSockets();
    void closingOneUnixSocketLeavesTheOthers();
};

void TestLocalHTTPServer::exactResponses_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("health") << QByteArray("GET /healthz HTTP/1.1\r\n\r\n")
                            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                          "Content-Length: 11\r\nConnection: close\r\n\r\n{\"ok\":true}");
    QTest::newRow("event accepted") << post("/v1/events", eventBody(QStringLiteral("e1")))
                                    << QByteArray(
                                           "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\n"
                                           "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
    QTest::newRow("no token") << post("/v1/events", eventBody(QStringLiteral("e2")), false)
                              << response("401 Unauthorized", R"({"error":"unauthorized"})");
    // The health check needs no token; every other request is checked before the handler sees it.
    const QByteArray unauthorized = response("401 Unauthorized", R"({"error":"unauthorized"})");
    const QByteArray accepted = response("202 Accepted", "{}");
    const QByteArray bearer = "Bearer " + token.toLatin1();
    const QByteArray event = eventBody(QStringLiteral("e3"));
    QTest::newRow("health with a wrong token")
        << requestWith("GET", "/healthz", "Bearer nope") << response("200 OK", R"({"ok":true})");
    QTest::newRow("POST health without token") << requestWith("POST", "/healthz", {}) << unauthorized;
    QTest::newRow("POST health with token")
        << requestWith("POST", "/healthz", bearer) << response("404 Not Found", "{}");
    QTest::newRow("GET events without token") << requestWith("GET", "/v1/events", {}) << unauthorized;
    QTest::newRow("GET events with token")
        << requestWith("GET", "/v1/events", bearer) << response("405 Method Not Allowed", "{}");
    QTest::newRow("scheme in lower case")
        << requestWith("POST", "/v1/events", "bearer   " + token.toLatin1(), event) << accepted;
    QTest::newRow("scheme in upper case")
        << requestWith("POST", "/v1/events", "BEARER " + token.toLatin1(), event) << accepted;
    QTest::newRow("token in other letter case")
        << requestWith("POST", "/v1/events", "Bearer " + token.toLower().toLatin1(), event) << unauthorized;
    QTest::newRow("token prefix") << requestWith("POST", "/v1/events", bearer.chopped(1), event)
                                  << unauthorized;
    QTest::newRow("token with a byte more")
        << requestWith("POST", "/v1/events", bearer + "A", event) << unauthorized;
    QTest::newRow("Basic scheme") << requestWith("POST", "/v1/events", "Basic " + token.toLatin1(), event)
                                  << unauthorized;
    QTest::newRow("permission without token") << requestWith("POST", "/v1/claude/permission-request", {},
                                                             claudePermissionBody(QStringLiteral("p"), 1))
                                              << unauthorized;
    QTest::newRow("invalid event") << post("/v1/events", "{}")
                                   << response("400 Bad Request", R"({"error":"invalid event"})");
    QTest::newRow("unknown path") << post("/v2", "{}") << response("404 Not Found", "{}");
    QTest::newRow("unsupported method")
        << QByteArray("PUT /healthz HTTP/1.1\r\n\r\n") << response("405 Method Not Allowed", "{}");
    QTest::newRow("HTTP/1.0") << QByteArray("GET /healthz HTTP/1.0\r\n\r\n")
                              << response("400 Bad Request", R"({"error":"bad request"})");
    QTest::newRow("chunked") << QByteArray("POST /v1/events HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << response("400 Bad Request", R"({"error":"bad request"})");
    QTest::newRow("body announced too large")
        << QByteArray("POST /v1/events HTTP/1.1\r\nContent-Length: 300000\r\n\r\n")
        << response("413 Payload Too Large", R"({"error":"too large"})");
}

void TestLocalHTTPServer::exactResponses() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    Bridge bridge;
    RawClient client(bridge.port());
    QVERIFY(client.connected());
    QVERIFY(client.send(request));
    QVERIFY(client.waitForEnd());
    QCOMPARE(client.received(), expected);
    // Once the client has gone, nothing of it stays open (also after an error response, where the server
    // would otherwise keep draining for a while).
    client.close();
    QVERIFY(QTest::qWaitFor([&] { return bridge.server.openConnectionCount() == 0; }, 1000));
}

void TestLocalHTTPServer::requestSplitOverSegmentsIsAnsweredAfterTheLastByte() {
    Bridge bridge;
    RawClient client(bridge.port());
    const QByteArray request = post("/v1/events", eventBody(QStringLiteral("split")));
    const qsizetype cuts[] = {1, 5, 30, request.indexOf("\r\n\r\n") + 2, request.size() - 1};
    qsizetype at = 0;
    for (qsizetype cut : cuts) {
        QVERIFY(client.send(request.mid(at, cut - at)));
        at = cut;
        QVERIFY2(client.isSilent(), client.received().constData());
    }
    QVERIFY(bridge.store.snapshot().isEmpty());
    QVERIFY(client.send(request.mid(at)));
    QVERIFY(client.waitForEnd());
    QCOMPARE(client.received(), response("202 Accepted", "{}"));
    QCOMPARE(bridge.store.snapshot().size(), 1);
}

void TestLocalHTTPServer::clientFinishingEarlyGetsBadRequest_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("body short") << QByteArray("POST /v1/events HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    QTest::newRow("header block unfinished") << QByteArray("GET /healthz HTTP/1.1\r\n");
    QTest::newRow("nothing sent") << QByteArray();
}

void TestLocalHTTPServer::clientFinishingEarlyGetsBadRequest() {
    QFETCH(QByteArray, sent);
    Bridge bridge;
    RawClient client(bridge.port());
    QVERIFY(client.send(sent));
    QVERIFY(client.isSilent());
    client.shutdownWrite();
    QVERIFY(client.waitForEnd());
    QCOMPARE(client.received(), response("400 Bad Request", R"({"error":"bad request"})"));
}

void TestLocalHTTPServer::errorResponseReachesClientThatIsStillSending_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("announced body too large")
        << QByteArray("POST /v1/events HTTP/1.1\r\nContent-Length: 300000\r\n\r\n")
        << response("413 Payload Too Large", R"({"error":"too large"})");
    QTest::newRow("malformed") << QByteArray("POST /v1/events HTTP/1.0\r\nContent-Length: 300000\r\n\r\n")
                               << response("400 Bad Request", R"({"error":"bad request"})");
    QTest::newRow("unsupported method")
        << QByteArray("PUT /v1/events HTTP/1.1\r\nContent-Length: 300000\r\n\r\n")
        << response("405 Method Not Allowed", "{}");
}

void TestLocalHTTPServer::errorResponseReachesClientThatIsStillSending() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, expected);
    Bridge bridge;
    RawClient client(bridge.port());
    QVERIFY(client.send(head));
    QVERIFY(client.waitForBytes(expected.size()));
    QCOMPARE(client.received(), expected);
    // The client goes on sending its body after the answer went out, as clients that send before they read
    // do. Its bytes must not meet a reset connection, and the answer must stay readable.
    for (int chunk = 0; chunk < 6; ++chunk) {
        QVERIFY2(client.send(QByteArray(50000, 'x')), "the server reset the connection");
        settle();
    }
    // The server reads and drops the input for the linger time, then closes.
    const auto linger = HTTPServerLimits().lingerTime;
    bridge.timers.advance(linger - 1ms);
    QVERIFY2(client.send(QByteArray(50000, 'x')), "the server reset the connection");
    settle();
    QCOMPARE(bridge.server.openConnectionCount(), 1);
    bridge.timers.advance(1ms);
    QCOMPARE(bridge.server.openConnectionCount(), 0);
    QVERIFY2(client.waitForEnd(), qPrintable(QStringLiteral("reset: %1").arg(client.resetError())));
    QCOMPARE(client.received(), expected);
}

void TestLocalHTTPServer::bufferIsBoundedBeforeParsing() {
    Bridge bridge;
    {
        // A header block of exactly 16384 bytes announcing the largest body: everything stays an unfinished
        // request until the buffer passes 278528 bytes, and the buffer bound answers.
        QByteArray head = "POST /v1/events HTTP/1.1\r\nContent-Length: 262144\r\nX-Pad: ";
        head += QByteArray(16384 - head.size() - 2, 'p') + "\r\n";
        QCOMPARE(head.size() + 2, 16386);
        RawClient client(bridge.port());
        QVERIFY(client.send(head + "\r\n" + QByteArray(262144, 'b')));
        QVERIFY(client.waitForEnd());
        QCOMPARE(client.received(), response("413 Payload Too Large", "{}"));
    }
    {
        // 278529 bytes without a header terminator. Which bound answers depends on how the bytes are split
        // into reads: all of them in one read pass the buffer bound ("{}"); any read that leaves 16385 to
        // 278528 bytes buffered makes the parser reject the header block ({"error":"too large"}). Either is a
        // 413.
        RawClient client(bridge.port());
        QVERIFY(client.send(QByteArray(278529, 'a')));
        QVERIFY(client.waitForEnd());
        const QByteArray& received = client.received();
        QVERIFY2(received == response("413 Payload Too Large", "{}") ||
                     received == response("413 Payload Too Large", R"({"error":"too large"})"),
                 received.constData());
    }
    QVERIFY(bridge.store.snapshot().isEmpty());
}

void TestLocalHTTPServer::fullTableMakesRoomByClosingTheOldestUnfinishedConnection() {
    // No deadline passes (the test's timers stand still): only making room closes a connection here. Every
    // connection's owner is looked up as soon as slots run short, and all are the user's own.
    HTTPServerLimits limits;
    limits.ownerLookupInterval = 0ms;
    Bridge bridge(limits);
    const int slots = HTTPServerLimits().maxConnections;
    std::vector<std::unique_ptr<RawClient>> open;
    // The first two hold complete permission requests; every other one has sent nothing yet.
    for (const char* id : {"held-1", "held-2"}) {
        open.push_back(std::make_unique<RawClient>(bridge.port()));
        QVERIFY(open.back()->send(
            post("/v1/claude/permission-request", claudePermissionBody(QString::fromLatin1(id), 1, id))));
    }
    QTRY_COMPARE(bridge.registry.pendingRequests().size(), qsizetype(2));
    // One at a time, so that they are accepted in this order. The held ones are not counted.
    while (int(open.size()) < 2 + slots) {
        open.push_back(std::make_unique<RawClient>(bridge.port()));
        QVERIFY(
            QTest::qWaitFor([&] { return bridge.server.openConnectionCount() == int(open.size()); }, 5000));
    }

    // Each newcomer is served; the oldest silent connections made room for them, in order.
    for (int round = 0; round < 3; ++round) {
        if (round > 0) { // the table is full again
            open.push_back(std::make_unique<RawClient>(bridge.port()));
            QVERIFY(QTest::qWaitFor([&] { return bridge.server.openConnectionCount() == 2 + slots; }, 5000));
        }
        RawClient served(bridge.port());
        QVERIFY(served.send("GET /healthz HTTP/1.1\r\n\r\n"));
        QVERIFY(served.waitForEnd());
        QCOMPARE(served.received(), response("200 OK", R"({"ok":true})"));
        RawClient& closed = *open[size_t(2 + round)];
        QVERIFY(closed.waitForEnd());
        QVERIFY(closed.received().isEmpty());
    }
    for (size_t i = 2 + 3; i < open.size(); ++i)
        QVERIFY(open[i]->isSilent());

    // Prompts waiting for the user have room of their own: once every connection holds one, the table is
    // free again, and a newcomer is served without touching any of them.
    const auto hold = [&](RawClient& client, size_t index) {
        const QByteArray id = "held-" + QByteArray::number(qulonglong(index + 1));
        return client.send(post("/v1/claude/permission-request",
                                claudePermissionBody(QString::fromLatin1(id), 1, id.constData())));
    };
    qsizetype held = 2;
    for (size_t i = 2; i < open.size(); ++i) {
        if (!open[i]->ended()) {
            QVERIFY(hold(*open[i], i));
            ++held;
        }
    }
    QTRY_COMPARE(bridge.registry.pendingRequests().size(), held);
    while (held < slots) {
        open.push_back(std::make_unique<RawClient>(bridge.port()));
        QVERIFY(hold(*open.back(), open.size() - 1));
        ++held;
        QTRY_COMPARE(bridge.registry.pendingRequests().size(), held);
    }
    QCOMPARE(bridge.server.openConnectionCount(), int(held));
    QCOMPARE(bridge.server.heldPromptCount(), int(held));
    RawClient served(bridge.port());
    QVERIFY(served.send("GET /healthz HTTP/1.1\r\n\r\n"));
    QVERIFY(served.waitForEnd());
    QCOMPARE(served.received(), response("200 OK", R"({"ok":true})"));
    QCOMPARE(bridge.registry.pendingRequests().size(), held);
    for (const auto& client : open) {
        if (client->received().isEmpty() && !client->ended())
            QVERIFY(client->isSilent());
    }
}

void TestLocalHTTPServer::floodLeavesRoomForTheUsersOwnHooks_data() {
    QTest::addColumn<QByteArray>("opening"); // what each flood connection sends at once
    QTest::addColumn<QByteArray>("trickle"); // and then once per round
    QTest::newRow("header trickle") << QByteArray("POST /v1/events HTTP/1.1\r\nX-Slow: ") << QByteArray("a");
    QTest::newRow("idle after connect") << QByteArray() << QByteArray();
    QTest::newRow("partial body") << QByteArray("POST /v1/events HTTP/1.1\r\nContent-Length: 1000\r\n\r\n{")
                                  << QByteArray("a");
}

// A flood of connections that never finish their request, renewed as the server closes them, must neither
// lock out the user's own hooks nor push out a permission request waiting for the user.
void TestLocalHTTPServer::floodLeavesRoomForTheUsersOwnHooks() {
    QFETCH(QByteArray, opening);
    QFETCH(QByteArray, trickle);
    // Owners are learnt from the first connection on, as they are once a real flood fills the table.
    HTTPServerLimits limits{.maxConnections = 8};
    limits.ownerLookupFrom = 0;
    Bridge bridge(limits);
    RawClient waiting(bridge.port());
    QVERIFY(waiting.send(post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("w")))));
    QTRY_COMPARE(bridge.registry.pendingRequests().size(), qsizetype(1));

    std::vector<std::unique_ptr<RawClient>> flood;
    for (int round = 0; round < 3; ++round) {
        for (auto& client : flood) {
            if (!client->ended() && !trickle.isEmpty())
                (void)client->send(trickle, 1000); // it may have been closed meanwhile
        }
        for (int i = 0; i < limits.maxConnections; ++i) {
            flood.push_back(std::make_unique<RawClient>(bridge.port()));
            QVERIFY(flood.back()->send(opening));
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                return bridge.server.openConnectionCount() - bridge.server.heldPromptCount() ==
                       limits.maxConnections;
            },
            5000));
    }

    RawClient event(bridge.port());
    QVERIFY(event.send(post("/v1/events", eventBody(QStringLiteral("own")))));
    QVERIFY(event.waitForEnd());
    QCOMPARE(event.received(), response("202 Accepted", "{}"));
    QCOMPARE(bridge.store.snapshot().size(), qsizetype(2)); // the waiting prompt's session and this one
    RawClient health(bridge.port());
    QVERIFY(health.send("GET /healthz HTTP/1.1\r\n\r\n"));
    QVERIFY(health.waitForEnd());
    QCOMPARE(health.received(), response("200 OK", R"({"ok":true})"));
    QVERIFY(bridge.server.openConnectionCount() <= limits.maxConnections + 1);
    // Closed without an answer; a connection closed with bytes still unread reaches its client as a reset.
    const auto closed = std::count_if(flood.begin(), flood.end(), [](const auto& client) {
        (void)client->waitForEnd(0);
        return (client->ended() || client->resetError() != 0) && client->received().isEmpty();
    });
    QVERIFY2(closed >= qsizetype(flood.size()) - limits.maxConnections + 1,
             QByteArray::number(qlonglong(closed)).constData());

    QVERIFY(waiting.isSilent());
    const QString requestID = bridge.registry.pendingRequests().first().requestID;
    QVERIFY(
        bridge.registry.resolve(requestID, {{requestID + QStringLiteral(":0"), {QStringLiteral("Yes")}}}));
    QVERIFY(waiting.waitForEnd());
    QVERIFY(waiting.received().startsWith("HTTP/1.1 200 OK\r\n"));
}

void TestLocalHTTPServer::heldPromptsNeverShutOutEvents_data() {
    QTest::addColumn<int>("prompts");
    QTest::addColumn<int>("room"); // maxHeldPrompts
    QTest::addColumn<int>("held"); // the prompts that wait; the others get the fallback at once
    QTest::newRow("70 prompts, more than the table holds") << 70 << HTTPServerLimits().maxHeldPrompts << 70;
    QTest::newRow("prompts beyond their room") << 6 << 4 << 4;
}

// Prompts waiting for the user hold their hooks' connections for minutes. However many wait, the events that
// come next (among them the session's next hook, which withdraws its prompt) are all served at once.
void TestLocalHTTPServer::heldPromptsNeverShutOutEvents() {
    QFETCH(int, prompts);
    QFETCH(int, room);
    QFETCH(int, held);
    // No deadline passes (the test's timers stand still): every answer below comes at once.
    HTTPServerLimits limits;
    limits.maxHeldPrompts = room;
    Bridge bridge(limits);
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < prompts; ++i) {
        const QByteArray id = "prompt-" + QByteArray::number(i);
        waiting.push_back(std::make_unique<RawClient>(bridge.port()));
        QVERIFY(waiting.back()->send(post("/v1/claude/permission-request",
                                          claudePermissionBody(QString::fromLatin1(id), 1, id.constData()))));
        // One at a time, so that the first ones are those that wait.
        if (i < held) {
            QTRY_COMPARE(bridge.server.heldPromptCount(), i + 1);
        } else {
            QVERIFY(waiting.back()->waitForEnd());
            QCOMPARE(waiting.back()->received(), fallbackResponse);
        }
    }
    QCOMPARE(bridge.server.heldPromptCount(), held);
    QCOMPARE(bridge.registry.pendingRequests().size(), qsizetype(held));

    std::vector<std::unique_ptr<RawClient>> events;
    for (int i = 0; i < 20; ++i) {
        events.push_back(std::make_unique<RawClient>(bridge.port()));
        QVERIFY(events.back()->send(post("/v1/events", eventBody(QStringLiteral("event-%1").arg(i)))));
    }
    int served = 0;
    for (const auto& event : events) {
        QVERIFY(event->waitForEnd());
        served += event->received() == response("202 Accepted", "{}") ? 1 : 0;
    }
    QCOMPARE(served, 20);
    for (int i = 0; i < held; ++i)
        QVERIFY(waiting[size_t(i)]->isSilent());
    QCOMPARE(bridge.registry.pendingRequests().size(), qsizetype(held));
}

// Another user's connections are told apart by the kernel's socket table: they get a small share of the
// table, and give way before any of the user's own connections.
void TestLocalHTTPServer::anotherUsersFloodKeepsToItsShare() {
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() != 0 || setpriv.isEmpty())
        QSKIP("needs root and setpriv to connect as another user");
    // The waiting prompt has room of its own: the table holds the user's unfinished connection and three.
    HTTPServerLimits limits{.maxConnections = 4};
    limits.ownerLookupFrom = 0;
    limits.maxConnectionsPerOtherUser = 3;
    limits.ownerLookupInterval = 0ms;
    Bridge bridge(limits);
    RawClient mine(bridge.port()); // the user's own, unfinished
    QVERIFY(mine.send("POST /v1/events HTTP/1.1\r\n"));
    RawClient waiting(bridge.port());
    QVERIFY(waiting.send(post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("w")))));
    QTRY_COMPARE(bridge.registry.pendingRequests().size(), qsizetype(1));

    QProcess flood;
    flood.start(setpriv,
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--flood-as-helper"), QString::number(bridge.port()), QStringLiteral("30")});
    QVERIFY(flood.waitForStarted(20000));
    QVERIFY(QTest::qWaitFor([&] { return flood.canReadLine(); }, 30000));
    QCOMPARE(flood.readLine(), QByteArray("connected 30\n"));
    const auto closedByServer = [&](int atLeast) {
        flood.write("count " + QByteArray::number(atLeast) + "\n");
        (void)QTest::qWaitFor([&] { return flood.canReadLine(); }, 30000);
        return flood.readLine().trimmed();
    };
    // Three of its connections are kept; the table has room for them beside the user's two.
    QCOMPARE(closedByServer(27), QByteArray("closed 27"));
    QCOMPARE(bridge.server.openConnectionCount(), 5);

    // The table is full: the user's own newcomer takes the other user's oldest slot, not its own unfinished
    // connection's.
    RawClient event(bridge.port());
    QVERIFY(event.send(post("/v1/events", eventBody(QStringLiteral("own")))));
    QVERIFY(event.waitForEnd());
    QCOMPARE(event.received(), response("202 Accepted", "{}"));
    QCOMPARE(closedByServer(28), QByteArray("closed 28"));
    QVERIFY(mine.isSilent());
    QVERIFY(waiting.isSilent());
    QCOMPARE(bridge.registry.pendingRequests().size(), qsizetype(1));
    flood.closeWriteChannel();
    QVERIFY(flood.waitForFinished(20000));
}

void TestLocalHTTPServer::unfinishedHeadersAreCutOffSoonerThanAnUnfinishedBody() {
    const auto requestTimeout = 30s;
    const auto headerTimeout = 200ms;
    Bridge bridge(HTTPServerLimits{.requestTimeout = requestTimeout, .headerTimeout = headerTimeout});
    RawClient headers(bridge.port());
    RawClient body(bridge.port());
    RawClient slowBody(bridge.port());
    QVERIFY(headers.send("POST /v1/events HTTP/1.1\r\nContent-Length: 5\r\n"));
    for (RawClient* client : {&body, &slowBody})
        QVERIFY(client->send("POST /v1/events HTTP/1.1\r\nContent-Length: 5\r\n\r\nab"));
    settle(); // all three accepted: their deadlines count from now
    QCOMPARE(bridge.server.openConnectionCount(), 3);
    bridge.timers.advance(headerTimeout - 1ms);
    QVERIFY(headers.isSilent());
    bridge.timers.advance(1ms);
    QVERIFY(headers.waitForEnd());
    QVERIFY(headers.received().isEmpty());
    // Well past the header deadline, the requests whose headers arrived in time may still finish their body.
    bridge.timers.advance(10s);
    QVERIFY(slowBody.isSilent());
    QVERIFY(body.isSilent());
    QVERIFY(body.send("cde"));
    QVERIFY(body.waitForEnd());
    QCOMPARE(body.received(), response("401 Unauthorized", R"({"error":"unauthorized"})"));
    // The request timeout counts from the connection's acceptance.
    bridge.timers.advance(requestTimeout - headerTimeout - 10s - 1ms);
    QVERIFY(slowBody.isSilent());
    bridge.timers.advance(1ms);
    QVERIFY(slowBody.waitForEnd());
    QVERIFY(slowBody.received().isEmpty());
}

void TestLocalHTTPServer::silentClientIsCutOffButWaitingPermissionRequestIsNot() {
    const auto timeout = 300ms;
    Bridge bridge(HTTPServerLimits{.requestTimeout = timeout});
    RawClient waiting(bridge.port());
    QVERIFY(waiting.send(post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("w")))));
    QVERIFY(QTest::qWaitFor([&] { return bridge.registry.pendingRequests().size() == 1; }, 5000));

    RawClient silent(bridge.port());
    QVERIFY(silent.isSilent());
    QCOMPARE(bridge.server.openConnectionCount(), 2); // accepted: its deadline counts from now
    bridge.timers.advance(timeout - 1ms);
    QVERIFY(silent.isSilent());
    bridge.timers.advance(1ms);
    QVERIFY(silent.waitForEnd(5000));
    QVERIFY(silent.received().isEmpty());

    // Well past the request timeout, the waiting client is still connected and unanswered.
    bridge.timers.advance(10 * timeout);
    QVERIFY(waiting.isSilent());
    const QString requestID = bridge.registry.pendingRequests().first().requestID;
    QVERIFY(
        bridge.registry.resolve(requestID, {{requestID + QStringLiteral(":0"), {QStringLiteral("Yes")}}}));
    QVERIFY(waiting.waitForEnd());

    json expectedInput = askUserQuestionInput(1);
    expectedInput["answers"] = {{"Question 0?", "Yes"}};
    const json decision = {{"hookSpecificOutput",
                            {{"hookEventName", "PermissionRequest"},
                             {"decision", {{"behavior", "allow"}, {"updatedInput", expectedInput}}}}}};
    const QByteArray& received = waiting.received();
    const qsizetype bodyAt = received.indexOf("\r\n\r\n") + 4;
    QCOMPARE(received.left(bodyAt), response("200 OK", received.mid(bodyAt)).left(bodyAt));
    const json body = json::parse(received.mid(bodyAt).toStdString(), nullptr, false);
    QCOMPARE(QByteArray::fromStdString(body.dump()), QByteArray::fromStdString(decision.dump()));
}

// Claude Code stops the hook (and so its connection) when the user answers the prompt in the terminal first.
void TestLocalHTTPServer::waitingClientThatGoesAwayWithdrawsItsPrompt() {
    Bridge bridge;
    RawClient leaving(bridge.port());
    RawClient staying(bridge.port());
    QVERIFY(leaving.send(
        post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("gone"), 1, "l"))));
    QVERIFY(staying.send(
        post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("kept"), 1, "s"))));
    QTRY_COMPARE(bridge.registry.pendingRequests().size(), qsizetype(2));
    QCOMPARE(bridge.store.snapshot().size(), qsizetype(2));

    // Bytes after the request do not end the wait; only the end of the stream does.
    QVERIFY(staying.send("stray bytes"));
    leaving.close();
    QTRY_COMPARE(bridge.registry.pendingRequests().size(), qsizetype(1));
    QCOMPARE(bridge.registry.pendingRequests().first().requestID, QStringLiteral("s"));
    QTRY_COMPARE(bridge.server.openConnectionCount(), 1);
    for (const AgentSession& session : bridge.store.snapshot())
        QCOMPARE(session.questions.isEmpty(), session.id.endsWith(QStringLiteral("gone")));
    // Held for the user's answer, it is subject to no deadline.
    bridge.timers.advance(HTTPServerLimits().requestTimeout * 10);
    QVERIFY(staying.isSilent());
}

void TestLocalHTTPServer::largeAnswerReachesSlowReader() {
    Bridge bridge;
    // The decision repeats the tool's whole input, so a large input makes a large response, here to a client
    // whose small receive buffer takes it in many pieces.
    const std::string large(200000, 'l');
    const json payload = {{"session_id", "large"},
                          {"tool_name", "AskUserQuestion"},
                          {"tool_input", {{"questions", {{{"question", "Big?"}}}}, {"context", large}}}};
    RawClient client(bridge.port(), 4096);
    QVERIFY(client.send(post("/v1/claude/permission-request", QByteArray::fromStdString(payload.dump()))));
    QVERIFY(QTest::qWaitFor([&] { return bridge.registry.pendingRequests().size() == 1; }, 5000));
    const QString requestID = bridge.registry.pendingRequests().first().requestID;
    QVERIFY(
        bridge.registry.resolve(requestID, {{requestID + QStringLiteral(":0"), {QStringLiteral("yes")}}}));
    QVERIFY(client.waitForEnd());
    const QByteArray& received = client.received();
    const qsizetype bodyAt = received.indexOf("\r\n\r\n") + 4;
    QVERIFY(received.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(received.contains(
        QByteArray("\r\nContent-Length: " + QByteArray::number(received.size() - bodyAt) + "\r\n")));
    const json decision = json::parse(received.mid(bodyAt).toStdString(), nullptr, false);
    QVERIFY(!decision.is_discarded());
    const json& input = decision["hookSpecificOutput"]["decision"]["updatedInput"];
    QCOMPARE(input.value("context", std::string()).size(), large.size());
    QCOMPARE(input["answers"].value("Big?", std::string()), std::string("yes"));
}

void TestLocalHTTPServer::waitingClientGetsFallbackOnShutdown_data() {
    QTest::addColumn<bool>("stopServer"); // else the registry shuts down, as the application does first
    QTest::newRow("server stops") << true;
    QTest::newRow("registry shuts down") << false;
}

void TestLocalHTTPServer::waitingClientGetsFallbackOnShutdown() {
    QFETCH(bool, stopServer);
    Bridge bridge;
    RawClient first(bridge.port());
    RawClient second(bridge.port());
    QVERIFY(first.send(post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("a")))));
    QVERIFY(second.send(post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("b")))));
    QVERIFY(QTest::qWaitFor([&] { return bridge.registry.pendingRequests().size() == 2; }, 5000));

    if (stopServer)
        bridge.server.stop();
    else
        bridge.registry.shutdown();
    QVERIFY(first.waitForEnd());
    QVERIFY(second.waitForEnd());
    QCOMPARE(first.received(), fallbackResponse);
    QCOMPARE(second.received(), fallbackResponse);
    QVERIFY(bridge.registry.pendingRequests().isEmpty());
}

void TestLocalHTTPServer::oneWakeUpAcceptsABoundedBatch() {
    // Every connection is queued with its whole request before the server's thread runs at all, so each one
    // accepted is answered within the same turn of the event loop.
    HTTPServerLimits limits;
    limits.acceptsPerWakeUp = 2;
    Bridge bridge(limits);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<RawClient>(bridge.port()));
        QVERIFY(clients.back()->connected());
        QVERIFY(clients.back()->send(post("/v1/events", eventBody(QStringLiteral("batch-%1").arg(i))), 0));
    }
    QCOMPARE(bridge.store.seenEventCount(), 0);

    // The first turn that accepts anything stops after the batch, leaving the rest for later turns.
    QList<qsizetype> answeredAfterEachTurn;
    QElapsedTimer waited;
    waited.start();
    while (bridge.store.seenEventCount() < 5 && waited.elapsed() < 10000) {
        QCoreApplication::processEvents();
        if (answeredAfterEachTurn.isEmpty() || bridge.store.seenEventCount() != answeredAfterEachTurn.last())
            answeredAfterEachTurn.append(bridge.store.seenEventCount());
    }
    answeredAfterEachTurn.removeAll(0);
    QCOMPARE(answeredAfterEachTurn, (QList<qsizetype>{2, 4, 5}));
    for (const auto& client : clients) {
        QVERIFY(client->waitForEnd());
        QCOMPARE(client->received(), response("202 Accepted", "{}"));
    }
}

void TestLocalHTTPServer::stopReleasesThePort() {
    Bridge bridge;
    const quint16 port = bridge.port();
    RawClient silent(port);
    RawClient halfway(port);
    QVERIFY(halfway.send("POST /v1/events HTTP/1.1\r\nContent-Length: 5\r\n\r\nab"));
    QVERIFY(QTest::qWaitFor([&] { return bridge.server.openConnectionCount() == 2; }, 5000));

    bridge.server.stop();
    QCOMPARE(bridge.server.openConnectionCount(), 0);
    QVERIFY(!bridge.server.isListening());
    QCOMPARE(bridge.server.port(), quint16(0));
    QVERIFY(silent.waitForEnd());
    QVERIFY(halfway.waitForEnd());
    QVERIFY(!RawClient(port).connected());

    QTcpServer other;
    QVERIFY2(other.listen(QHostAddress::LocalHost, port), qPrintable(other.errorString()));
    other.close();

    // The same server can start again.
    QVERIFY(bridge.server.start(port, token).ok());
    QCOMPARE(bridge.server.port(), port);
    RawClient again(port);
    QVERIFY(again.send("GET /healthz HTTP/1.1\r\n\r\n"));
    QVERIFY(again.waitForEnd());
    QCOMPARE(again.received(), response("200 OK", R"({"ok":true})"));
}

void TestLocalHTTPServer::startOnTakenPortFails() {
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    HookRouter router(&store, &registry);
    LocalHTTPServer server(&router);
    const Result<void> started = server.start(taken.serverPort(), token);
    QVERIFY(!started.ok());
    QCOMPARE(started.error().code, EADDRINUSE);
    QVERIFY2(started.error().description.contains(QStringLiteral("127.0.0.1:%1").arg(taken.serverPort())),
             qPrintable(started.error().description));
    QVERIFY(!server.isListening());
}

void TestLocalHTTPServer::headlessAnswersPermissionRequestsAtOnce() {
    Bridge bridge;
    bridge.router.setAnswerPermissionRequestsImmediately(true);
    RawClient client(bridge.port());
    QVERIFY(client.send(post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("h")))));
    QVERIFY(client.waitForEnd());
    QCOMPARE(client.received(), fallbackResponse);
    QVERIFY(bridge.registry.pendingRequests().isEmpty());
}

void TestLocalHTTPServer::eachListenerNamesItsOriginAndChecksItsOwnToken_data() {
    QTest::addColumn<bool>("throughUnixSocket");
    QTest::addColumn<bool>("withHostToken"); // else with the loopback listener's token
    QTest::addColumn<bool>("accepted");
    QTest::newRow("loopback, its token") << false << false << true;
    QTest::newRow("loopback, the host's token") << false << true << false;
    QTest::newRow("Unix socket, its token") << true << true << true;
    QTest::newRow("Unix socket, the loopback token") << true << false << false;
}

// A remote host's hooks arrive through the Unix socket its tunnel ends in: the handler hears which host, and
// each listener takes its own token only.
void TestLocalHTTPServer::eachListenerNamesItsOriginAndChecksItsOwnToken() {
    QFETCH(bool, throughUnixSocket);
    QFETCH(bool, withHostToken);
    QFETCH(bool, accepted);
    const QString hostToken = QString::fromLatin1(QByteArray("host-token-0123456789abcdefghijk").toBase64());
    QTemporaryDir temp;
    const QString path = temp.path() + QStringLiteral("/tunnels/devbox.sock");
    RecordingHandler handler;
    LocalHTTPServer server(&handler);
    QVERIFY(server.start(0, token).ok());
    const Result<void> listening =
        server.listenOnUnixSocket(path, Origin::remoteHost(QStringLiteral("devbox")), hostToken);
    QVERIFY2(listening.ok(), qPrintable(listening.error().description));
    struct stat socketInfo {};
    struct stat folderInfo {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &socketInfo), 0);
    QCOMPARE(::stat(QFile::encodeName(temp.path() + QStringLiteral("/tunnels")).constData(), &folderInfo), 0);
    QVERIFY(S_ISSOCK(socketInfo.st_mode));
    QCOMPARE(socketInfo.st_mode & 0777, mode_t(0600));
    QCOMPARE(folderInfo.st_mode & 0777, mode_t(0700));

    const QByteArray bearer = "Bearer " + (withHostToken ? hostToken : token).toLatin1();
    auto client =
        throughUnixSocket ? std::make_unique<RawClient>(path) : std::make_unique<RawClient>(server.port());
    QVERIFY(client->connected());
    QVERIFY(client->send(requestWith("POST", bridge_wire::codexNotifyRoute, bearer, "{}")));
    QVERIFY(client->waitForEnd());
    if (!accepted) {
        QCOMPARE(client->received(), response("401 Unauthorized", R"({"error":"unauthorized"})"));
        QVERIFY(handler.origins.isEmpty());
        return;
    }
    QCOMPARE(client->received(), response("202 Accepted", "{}"));
    QCOMPARE(handler.paths, QList<QByteArray>{bridge_wire::codexNotifyRoute});
    QCOMPARE(handler.origins.size(), 1);
    QCOMPARE(handler.origins.first().host, throughUnixSocket ? QStringLiteral("devbox") : QString());
}

void TestLocalHTTPServer::stopRemovesTheUnixSockets() {
    QTemporaryDir temp;
    const QString path = temp.path() + QStringLiteral("/devbox.sock");
    QVERIFY(QFile::setPermissions(temp.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    RecordingHandler handler;
    LocalHTTPServer server(&handler);
    QVERIFY(server.start(0, token).ok());
    QVERIFY(server.listenOnUnixSocket(path, Origin::remoteHost(QStringLiteral("devbox")), token).ok());
    RawClient health(path);
    QVERIFY(health.send("GET /healthz HTTP/1.1\r\n\r\n"));
    QVERIFY(health.waitForEnd());
    QCOMPARE(health.received(), response("200 OK", R"({"ok":true})"));
    server.stop();
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!RawClient(path).connected());
}

// A removed host's socket closes alone: its held request gets the fallback, its file goes and nothing
// connects to it any more; the other host's socket and the loopback listener keep their requests.
void TestLocalHTTPServer::closingOneUnixSocketLeavesTheOthers() {
    QTemporaryDir temp;
    QVERIFY(QFile::setPermissions(temp.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString gone = temp.path() + QStringLiteral("/gone.sock");
    const QString kept = temp.path() + QStringLiteral("/kept.sock");
    Bridge bridge;
    QVERIFY(bridge.server.listenOnUnixSocket(gone, Origin::remoteHost(QStringLiteral("gone")), token).ok());
    QVERIFY(bridge.server.listenOnUnixSocket(kept, Origin::remoteHost(QStringLiteral("kept")), token).ok());
    RawClient onGone(gone);
    RawClient onKept(kept);
    RawClient local(bridge.port());
    QVERIFY(onGone.send(post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("a")))));
    QVERIFY(onKept.send(post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("b")))));
    QVERIFY(local.send(post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("c")))));
    QTRY_COMPARE_WITH_TIMEOUT(bridge.registry.pendingRequests().size(), 3, 5000);

    bridge.server.closeUnixSocket(gone);
    QVERIFY(onGone.waitForEnd());
    QCOMPARE(onGone.received(), fallbackResponse);
    QVERIFY(!QFileInfo::exists(gone));
    QVERIFY(!RawClient(gone).connected());
    QCOMPARE(bridge.registry.pendingRequests().size(), 2);
    for (const auto& request : bridge.registry.pendingRequests())
        QVERIFY(request.origin != Origin::remoteHost(QStringLiteral("gone")));
    QVERIFY(QFileInfo::exists(kept));
    RawClient another(kept);
    QVERIFY(another.send(post("/v1/events", eventBody(QStringLiteral("k1")))));
    QVERIFY(another.waitForEnd());
    QCOMPARE(another.received(), response("202 Accepted", "{}"));
    bridge.server.closeUnixSocket(gone); // closed already: nothing happens
    QCOMPARE(bridge.registry.pendingRequests().size(), 2);
}

// Run as "--flood-as-helper PORT COUNT" (as another user): opens COUNT connections to 127.0.0.1:PORT that
// each send the start of a request and nothing more, prints "connected COUNT", then for every line "count N"
// on its input waits (up to 20 s) until the server has closed at least N of them and prints "closed K".
static int floodAsHelper(quint16 port, int count) {
    std::vector<int> sockets;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 2;
        const char opening[] = "POST /v1/events HTTP/1.1\r\n";
        (void)::send(fd, opening, sizeof opening - 1, MSG_NOSIGNAL);
        sockets.push_back(fd);
    }
    std::printf("connected %d\n", count);
    std::fflush(stdout);
    std::vector<bool> closed(sockets.size());
    int closedCount = 0;
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        const int wanted = std::atoi(line + 6);
        QElapsedTimer waited;
        waited.start();
        while (closedCount < wanted && waited.elapsed() < 20000) {
            for (size_t i = 0; i < sockets.size(); ++i) {
                char byte;
                if (!closed[i] && ::recv(sockets[i], &byte, 1, MSG_DONTWAIT) == 0) {
                    closed[i] = true;
                    ++closedCount;
                }
            }
            ::usleep(10000);
        }
        std::printf("closed %d\n", closedCount);
        std::fflush(stdout);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && qstrcmp(argv[1], "--flood-as-helper") == 0)
        return floodAsHelper(quint16(std::atoi(argv[2])), std::atoi(argv[3]));
    QCoreApplication app(argc, argv);
    TestLocalHTTPServer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_local_http_server.moc"
