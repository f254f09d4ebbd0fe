// SPDX-License-Identifier: MIT
#include "claude/claude_hook_installer.h"
#include "claude/hook_script_harness.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <unistd.h>

using namespace quorrel;
using namespace quorrel::testing;

namespace {

const QString token = QStringLiteral("c2VjcmV0LXRva2VuLW9mLXRoaXMtaW5zdGFsbGF0aW9uAA==");

// Looks like what Claude Code sends, with every character a shell or curl could mangle.
const QByteArray payload =
    "{\"session_id\":\"9f0c-PAYLOAD-MARK\",\"hook_event_name\":\"PreToolUse\",\"tool_input\":{\"command\":"
    "\"echo \\\"$(id)\\\" `x` 'q' \\\\ %s && rm -rf ~ ; @-\"},\"note\":\"caf\\u00e9 \xe2\x9c\x93\"}";

const QByteArray decision =
    "{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\",\"decision\":{"
    "\"behavior\":\"allow\",\"updatedInput\":{\"questions\":[],\"answers\":{\"Which?\":\"A\"}}}}}";

} // namespace

class TestClaudeHookScripts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void eventScriptPostsPayloadUnchanged_data();
    void eventScriptPostsPayloadUnchanged();
    void permissionScriptPrintsDecisionOnlyOn200_data();
    void permissionScriptPrintsDecisionOnlyOn200();
    void tokenWithQuotesReachesServerUnchanged();
    void nothingIsSentWithoutOurListener_data();
    void nothingIsSentWithoutOurListener();
    void nothingIsSentToAnotherUsersRealListener();

private:
    ClaudeHookInstaller installed(quint16 port, const QString& withToken = token,
                                  uid_t listenerUid = ::getuid());
    ScriptRun run(const QString& script, const QByteArray& input) {
        return runScript(script, {}, input, m_curl->binFolder(), m_temp->filePath(QStringLiteral("home")));
    }
    void verifyArgvHidesSecrets(const QByteArray& body, const QString& usedToken);

    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<RecordingCurl> m_curl;
    RecordingServer* m_server = nullptr;
    std::unique_ptr<RecordingServer> m_serverOwner;
};

void TestClaudeHookScripts::init() {
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_curl = std::make_unique<RecordingCurl>(m_temp->path());
    QVERIFY(m_curl->ready());
    m_serverOwner = std::make_unique<RecordingServer>();
    m_server = m_serverOwner.get();
    QVERIFY(m_server->listen());
}

ClaudeHookInstaller TestClaudeHookScripts::installed(quint16 port, const QString& withToken,
                                                     uid_t listenerUid) {
    ClaudeHookInstaller hooks = ClaudeHookInstaller::forFolders(
        m_temp->filePath(QStringLiteral("home")), m_temp->filePath(QStringLiteral("data/Quorrel")));
    hooks.setListenerUid(listenerUid);
    const Result<void> result = hooks.install(withToken, port);
    if (!result)
        qWarning("install failed: %s", qPrintable(result.error().description));
    return hooks;
}

void TestClaudeHookScripts::verifyArgvHidesSecrets(const QByteArray& body, const QString& usedToken) {
    const QByteArray argv = m_curl->argvLog();
    QCOMPARE(m_curl->invocations(), 1);
    QVERIFY2(!argv.contains(usedToken.toUtf8()), argv.constData());
    QVERIFY2(!argv.contains("Bearer"), argv.constData());
    if (!body.isEmpty())
        QVERIFY2(!argv.contains(body.left(24)), argv.constData());
    QVERIFY(!argv.contains("PAYLOAD-MARK"));
}

void TestClaudeHookScripts::eventScriptPostsPayloadUnchanged_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("shell and curl metacharacters") << payload;
    QTest::newRow("trailing newlines") << payload + "\n\n";
    QTest::newRow("large") << payload + QByteArray(200 * 1024, ' ');
}

void TestClaudeHookScripts::eventScriptPostsPayloadUnchanged() {
    QFETCH(QByteArray, body);
    const ClaudeHookInstaller hooks = installed(m_server->port());
    m_server->respondWith(200, "{}");

    const ScriptRun result = run(hooks.scriptPath(), body);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());

    QCOMPARE(m_server->requests().size(), 1);
    const HTTPRequest& request = m_server->requests().front();
    QCOMPARE(request.method, std::string("POST"));
    QCOMPARE(request.path, std::string("/v1/events"));
    QCOMPARE(request.body, body);
    QCOMPARE(request.headers.value("authorization"),
             std::optional<std::string_view>("Bearer " + token.toStdString()));
    QCOMPARE(request.headers.value("content-type"), std::optional<std::string_view>("application/json"));
    QVERIFY(!request.headers.contains("x-from-curlrc")); // the user's ~/.curlrc is not read
    verifyArgvHidesSecrets(body, token);
}

void TestClaudeHookScripts::permissionScriptPrintsDecisionOnlyOn200_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QByteArray>("printed");
    QTest::newRow("decision") << 200 << decision << decision;
    QTest::newRow("fallback") << 200 << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("body ending in digits") << 200 << QByteArray("[1,2,200]") << QByteArray("[1,2,200]");
    QTest::newRow("unauthorised") << 401 << QByteArray("{\"error\":\"unauthorized\"}") << QByteArray();
    QTest::newRow("server error") << 500 << QByteArray("{}") << QByteArray();
    QTest::newRow("no content") << 204 << QByteArray() << QByteArray();
    QTest::newRow("other 2xx") << 202 << decision << QByteArray();
    QTest::newRow("connection dropped") << 0 << QByteArray() << QByteArray();
}

void TestClaudeHookScripts::permissionScriptPrintsDecisionOnlyOn200() {
    QFETCH(int, status);
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, printed);
    const ClaudeHookInstaller hooks = installed(m_server->port());
    m_server->respondWith(status, response);

    const ScriptRun result = run(hooks.permissionScriptPath(), payload);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, printed);
    QCOMPARE(result.err, QByteArray());

    QCOMPARE(m_server->requests().size(), 1);
    const HTTPRequest& request = m_server->requests().front();
    QCOMPARE(request.path, std::string("/v1/claude/permission-request"));
    QCOMPARE(request.body, payload);
    QCOMPARE(request.headers.value("authorization"),
             std::optional<std::string_view>("Bearer " + token.toStdString()));
    verifyArgvHidesSecrets(payload, token);
}

void TestClaudeHookScripts::tokenWithQuotesReachesServerUnchanged() {
    const QString odd = QStringLiteral("a'b\"c\\d $(e) `f` \\\"g");
    const ClaudeHookInstaller hooks = installed(m_server->port(), odd);
    for (const QString& script : {hooks.scriptPath(), hooks.permissionScriptPath()}) {
        const ScriptRun result = run(script, payload);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
    }
    QCOMPARE(m_server->requests().size(), 2);
    for (const HTTPRequest& request : m_server->requests())
        QCOMPARE(request.headers.value("authorization"),
                 std::optional<std::string_view>("Bearer " + odd.toStdString()));
}

void TestClaudeHookScripts::nothingIsSentWithoutOurListener_data() {
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("permissionScript");
    // A listener whose socket belongs to another uid than the one the script expects stands for another user
    // who took the port while Quorrel is not running.
    QTest::newRow("another user's listener, events") << true << false;
    QTest::newRow("another user's listener, permission") << true << true;
    QTest::newRow("no listener, events") << false << false;
    QTest::newRow("no listener, permission") << false << true;
}

void TestClaudeHookScripts::nothingIsSentWithoutOurListener() {
    QFETCH(bool, listening);
    QFETCH(bool, permissionScript);
    const quint16 port = listening ? m_server->port() : freePort();
    const ClaudeHookInstaller hooks = installed(port, token, listening ? ::getuid() + 4242 : ::getuid());
    m_server->respondWith(200, decision);

    const ScriptRun result =
        run(permissionScript ? hooks.permissionScriptPath() : hooks.scriptPath(), payload);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(m_server->connections(), 0);
    QCOMPARE(m_curl->invocations(), 0);
}

void TestClaudeHookScripts::nothingIsSentToAnotherUsersRealListener() {
    // The same, with a listener that really belongs to another user: this program run as "nobody".
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() != 0 || setpriv.isEmpty())
        QSKIP("needs root and setpriv to listen as another user");
    QProcess listener;
    listener.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                             QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                             QStringLiteral("--listen-as-helper")});
    QVERIFY(listener.waitForStarted(20000));
    QVERIFY(QTest::qWaitFor([&] { return listener.canReadLine(); }, 30000));
    const quint16 port = quint16(listener.readLine().trimmed().toUInt());
    QVERIFY(port != 0);

    const ClaudeHookInstaller hooks = installed(port);
    for (const QString& script : {hooks.scriptPath(), hooks.permissionScriptPath()}) {
        const ScriptRun result = run(script, payload);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QByteArray());
    }
    QCOMPARE(m_curl->invocations(), 0);
    listener.closeWriteChannel(); // the helper reports its connections and ends
    QVERIFY(listener.waitForFinished(20000));
    QCOMPARE(listener.readAllStandardOutput(), QByteArray("connections 0\n"));
}

// Run as "--listen-as-helper": listen on a free loopback port, print it, and on end of input print how many
// connections arrived.
static int listenAsHelper(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 2;
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++connections;
            socket->close();
        }
    });
    std::printf("%u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(0, buffer, sizeof buffer) <= 0) {
            std::printf("connections %d\n", connections);
            app.quit();
        }
    });
    return app.exec();
}

int main(int argc, char** argv) {
    if (argc == 2 && qstrcmp(argv[1], "--listen-as-helper") == 0)
        return listenAsHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestClaudeHookScripts test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_claude_hook_scripts.moc"
