// SPDX-License-Identifier: MIT
// The fake Codex app-server in daemon mode (`codex app-server --listen unix://`), driven through the
// WebSocketClient the way Quorrel reaches the real per-user daemon.
#include "codex/websocket_client.h"
#include "fake_codex.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <csignal>

using namespace quorrel;
using quorrel::testing::FakeCodex;
using json = nlohmann::json;

namespace {

// One JSON-RPC client over the daemon's socket: what it received, in order.
class DaemonClient {
public:
    explicit DaemonClient(const QString& socket) {
        QObject::connect(&m_client, &WebSocketClient::textReceived, [this](const QByteArray& text) {
            m_frames.append(json::parse(text.toStdString(), nullptr, false));
        });
        m_client.openLocal(socket);
    }

    bool waitOpen() { return m_client.state() == WebSocketClient::State::open || m_opened.wait(5000); }
    bool waitClosed() { return !m_closed.isEmpty() || m_closed.wait(5000); }

    // Sends a request and waits for its answer (its result, or null).
    json call(const std::string& method, json params = json::object()) {
        const int id = m_nextID++;
        m_client.sendText(QByteArray::fromStdString(
            json{{"id", id}, {"method", method}, {"params", std::move(params)}}.dump()));
        const json* answer = nullptr;
        [[maybe_unused]] const bool answered = QTest::qWaitFor(
            [&] { return (answer = find([id](const json& f) { return f.value("id", -1) == id; })); }, 5000);
        return answer ? answer->value("result", json()) : json();
    }

    bool initialize() {
        return call("initialize", {{"clientInfo", {{"name", "quorrel"}, {"version", "0"}}}}).is_object();
    }

    // Waits for a notification with this method (and params.threadId, when given).
    bool waitFor(const std::string& method, const std::string& thread = {}) {
        return QTest::qWaitFor(
            [&] {
                return find([&](const json& f) {
                           return f.value("method", std::string()) == method &&
                                  (thread.empty() || f["params"].value("threadId", std::string()) == thread);
                       }) != nullptr;
            },
            5000);
    }

    // The methods of what came from the server after the answer to request `id`, "=" + status type for
    // thread/status/changed, "/interrupted" style for turn/completed.
    QStringList methodsAfter(int id) const {
        QStringList methods;
        bool after = false;
        for (const json& frame : m_frames) {
            if (frame.value("id", -1) == id && !frame.contains("method")) {
                after = true;
                continue;
            }
            if (!after || !frame.contains("method"))
                continue;
            QString method = QString::fromStdString(frame["method"].get<std::string>());
            if (method == QStringLiteral("thread/status/changed"))
                method += QStringLiteral("=") +
                          QString::fromStdString(frame["params"]["status"].value("type", std::string()));
            if (method == QStringLiteral("turn/completed"))
                method += QStringLiteral("=") +
                          QString::fromStdString(frame["params"]["turn"].value("status", std::string()));
            methods.append(method);
        }
        return methods;
    }

    WebSocketClient& socket() { return m_client; }

private:
    template <typename Predicate> const json* find(Predicate predicate) const {
        for (const json& frame : m_frames)
            if (frame.is_object() && predicate(frame))
                return &frame;
        return nullptr;
    }

    WebSocketClient m_client;
    QSignalSpy m_opened{&m_client, &WebSocketClient::opened};
    QSignalSpy m_closed{&m_client, &WebSocketClient::closed};
    QList<json> m_frames;
    int m_nextID = 0;
};

QString dumped(const json& value) {
    return QString::fromStdString(value.dump());
}

json step(const char* what, json extra = json::object()) {
    extra["do"] = what;
    return extra;
}

} // namespace

class TestFakeCodexDaemon : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsAThreadThroughItsEnd();
    void restartsOverWhatAKilledDaemonLeft();
};

void TestFakeCodexDaemon::followsAThreadThroughItsEnd() {
    const json item = {{"id", "c1"}, {"type", "commandExecution"}, {"command", "ls"}};
    FakeCodex fake(
        json{{"steps",
              {step("thread", {{"id", "t1"}}), step("thread", {{"id", "t2"}, {"ephemeral", true}}),
               step("turn", {{"thread", "t1"}}), step("waitSubscribed", {{"thread", "t1"}}),
               step("request", {{"thread", "t1"}, {"method", "item/commandExecution/requestApproval"}}),
               step("item", {{"thread", "t1"}, {"item", item}}), step("interrupt", {{"thread", "t1"}}),
               step("item", {{"thread", "t1"}, {"item", item}, {"completed", true}}),
               step("status",
                    {{"thread", "t1"}, {"type", "active"}, {"flags", json::array({"waitingOnApproval"})}}),
               step("waitUnsubscribed", {{"thread", "t1"}}), step("turn", {{"thread", "t1"}}),
               step("closeThread", {{"thread", "t1"}}), step("waitSignal"), step("exit")}}});
    QVERIFY(fake.valid());
    QVERIFY(fake.start());

    // Like the real daemon's: the known path is a symlink into a folder only we can enter.
    const QFileInfo link(fake.socketPath());
    QVERIFY(link.isSymLink());
    const QFileInfo target(link.symLinkTarget());
    QVERIFY(target.exists());
    QCOMPARE(QFileInfo(target.path()).permissions() &
                 (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
             QFile::Permissions());

    DaemonClient client(link.filePath());
    QVERIFY(client.waitOpen());
    QVERIFY(client.initialize());
    QVERIFY(client.waitFor("thread/started"));
    QVERIFY(client.waitFor("thread/status/changed", "t1"));
    QCOMPARE(dumped(client.call("thread/loaded/list")), dumped({{"data", {"t1"}}, {"nextCursor", nullptr}}));
    QVERIFY(client.call("thread/resume", {{"threadId", "t1"}}).contains("thread"));
    QVERIFY(client.waitFor("thread/status/changed", "t1"));
    QVERIFY(client.waitFor("item/completed", "t1"));
    QCOMPARE(dumped(client.call("thread/unsubscribe", {{"threadId", "t1"}})),
             dumped({{"status", "unsubscribed"}}));
    QVERIFY(client.waitFor("thread/closed", "t1"));
    QCOMPARE(dumped(client.call("thread/loaded/list")),
             dumped({{"data", json::array()}, {"nextCursor", nullptr}}));

    // After the resume (request 2): the approval, the item, Esc, a late item, a status; after unsubscribing
    // (request 3) only broadcasts: no turn/started of the new turn.
    const QStringList expected = {QStringLiteral("thread/status/changed=active"),
                                  QStringLiteral("item/commandExecution/requestApproval"),
                                  QStringLiteral("item/started"),
                                  QStringLiteral("serverRequest/resolved"),
                                  QStringLiteral("thread/status/changed=idle"),
                                  QStringLiteral("turn/completed=interrupted"),
                                  QStringLiteral("item/completed"),
                                  QStringLiteral("thread/status/changed=active"),
                                  QStringLiteral("thread/status/changed=active"),
                                  QStringLiteral("thread/status/changed=notLoaded"),
                                  QStringLiteral("thread/closed")};
    QCOMPARE(client.methodsAfter(2), expected);
    QCOMPARE(client.methodsAfter(3), expected.mid(8));
    QCOMPARE(fake.events("unsubscribed").size(), 1);
    QCOMPARE(fake.events("resolved").at(0).value("by", std::string()), std::string("interrupt"));

    // The "exit" step: the connection drops without a close frame, the socket and its symlink go.
    ::kill(pid_t(fake.pid()), SIGUSR1);
    QTRY_VERIFY_WITH_TIMEOUT(!fake.running(), 5000);
    QVERIFY(client.waitClosed());
    QVERIFY(!QFileInfo(fake.socketPath()).isSymLink());
    QVERIFY(!QFileInfo::exists(target.filePath()));
}

// SIGKILL leaves the symlink behind, with nothing listening; the next daemon replaces it, and a
// waitConnections step holds the script until both clients are back. SIGTERM then removes socket and symlink.
void TestFakeCodexDaemon::restartsOverWhatAKilledDaemonLeft() {
    FakeCodex fake(
        json{{"steps",
              {step("waitConnections", {{"count", 2}}),
               step("send", {{"frame", {{"method", "both/there"}, {"params", json::object()}}}})}}});
    QVERIFY(fake.valid());
    QVERIFY(fake.start());
    QVERIFY(fake.stop(SIGKILL));
    const QFileInfo link(fake.socketPath());
    QVERIFY(link.isSymLink());
    {
        // Nobody listens behind it any more.
        DaemonClient refused(link.filePath());
        QSignalSpy closed(&refused.socket(), &WebSocketClient::closed);
        QVERIFY(closed.wait(5000));
        QVERIFY(closed.at(0).at(0).toString().contains(QStringLiteral("cannot connect")));
    }

    QVERIFY(fake.start());
    DaemonClient one(link.filePath());
    QVERIFY(one.waitOpen());
    QVERIFY(one.initialize());
    DaemonClient two(link.filePath());
    QVERIFY(two.waitOpen());
    // Nothing is sent before the second client has initialized.
    QVERIFY(!one.methodsAfter(0).contains(QStringLiteral("both/there")));
    QVERIFY(two.initialize());
    QVERIFY(one.waitFor("both/there"));
    QVERIFY(two.waitFor("both/there"));

    const QString target = QFileInfo(link.filePath()).symLinkTarget();
    QVERIFY(fake.stop(SIGTERM));
    QVERIFY(one.waitClosed());
    QVERIFY(!QFileInfo(fake.socketPath()).isSymLink());
    QVERIFY(!QFileInfo::exists(target));
}

QTEST_GUILESS_MAIN(TestFakeCodexDaemon)
#include "test_fake_codex_daemon.moc"
