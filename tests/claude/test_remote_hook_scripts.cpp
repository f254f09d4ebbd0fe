// SPDX-License-Identifier: MIT
// The hook scripts as they are installed on a remote host: they post to the Unix socket at the end of the
// desktop's link (in Quorrel's private folder there) instead of 127.0.0.1, through the hook sender in its
// socket mode or through curl when the sender is not there. Every case runs against every way a script posts.
#include "base/bridge_wire.h"
#include "claude/claude_hook_installer.h"
#include "claude/hook_script_harness.h"
#include "codex/codex_hook_installer.h"
#include "hooks/hook_files.h"
#include "hooks/support_paths.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quorrel;
using namespace quorrel::testing;
using namespace Qt::StringLiterals;

namespace {

const QString token = u"aG9zdC10b2tlbi1vZi10aGlzLXJlbW90ZS1ob3N0AA=="_s;

const QByteArray payload = "{\"session_id\":\"71c2-REMOTE-MARK\",\"hook_event_name\":\"PreToolUse\","
                           "\"tool_input\":{\"command\":\"echo '$(id)' `x` \\\\ %s\"}}";

const QByteArray decision = "{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\",\"decision\":{"
                            "\"behavior\":\"allow\"}}}";

const HookWay ways[] = {HookWay::sender, HookWay::senderThroughShell, HookWay::curlFallback};

// A Unix socket server that records each complete request and answers with a fixed status and body.
class RecordingSocketServer {
public:
    RecordingSocketServer() {
        QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] { acceptAll(); });
    }

    bool listen(const QString& path) { return m_server.listen(path); }
    void respondWith(int status, QByteArray body) {
        m_status = status;
        m_body = std::move(body);
    }
    const QList<HTTPRequest>& requests() const { return m_requests; }
    int connections() const { return m_connections; }

private:
    void acceptAll() {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const HTTPParseResult parsed =
                    HTTPRequestParser(16384, 1 << 20, 16384 + (1 << 20)).parse(*buffer);
                if (const auto* error = std::get_if<HTTPParseError>(&parsed)) {
                    if (*error != HTTPParseError::incomplete)
                        socket->disconnectFromServer();
                    return;
                }
                m_requests.append(std::get<HTTPRequest>(parsed));
                socket->write(
                    "HTTP/1.1 " + QByteArray::number(m_status) +
                    " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                socket->disconnectFromServer();
            });
        }
    }

    QLocalServer m_server;
    QList<HTTPRequest> m_requests;
    int m_connections = 0;
    int m_status = 200;
    QByteArray m_body;
};

// A socket file that nobody listens on any more, as a link that ended leaves it: connecting is refused.
bool leaveStaleSocket(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(encoded.size()) >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

enum class Script { claudeEvent, claudePermission, codexNotify };

} // namespace

class TestRemoteHookScripts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void postsToTheSocketWithTheHostsToken_data();
    void postsToTheSocketWithTheHostsToken();
    void sendsNothingWithoutASoundSocket_data();
    void sendsNothingWithoutASoundSocket();

private:
    // Writes the three scripts for `way` as a remote host gets them, the sender copy and the token file;
    // false when something could not be written.
    bool install(HookWay way);
    QString supportFolder(HookWay way) const { return supportFolderFor(way, m_temp->path()); }
    QString socketPath(HookWay way) const { return SupportPaths{supportFolder(way)}.remoteSocket(); }
    ScriptRun run(Script script, const QByteArray& input);

    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<RecordingProgram> m_curl;
    std::unique_ptr<RecordingProgram> m_sender;
    QString m_eventScript;
    QString m_permissionScript;
    QString m_notifyScript;
};

void TestRemoteHookScripts::init() {
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_curl = recordingCurl(m_temp->path());
    QVERIFY(m_curl->ready());
    m_sender = std::make_unique<RecordingProgram>(m_temp->path(), u"quorrel-hook-sender"_s,
                                                  QStringLiteral(QUORREL_HOOK_SENDER));
    QVERIFY(m_sender->ready());
}

bool TestRemoteHookScripts::install(HookWay way) {
    const QString home = m_temp->filePath(u"home"_s);
    const SupportPaths support{supportFolder(way)};
    const ClaudeHookInstaller claude = ClaudeHookInstaller::forFolders(home, support.folder);
    const CodexHookInstaller codex = CodexHookInstaller::forFolders(home, support.folder);
    const HookSenderCopy sender(m_sender->path(), support.hookSenderCopy());
    if (!HookFiles::makePrivateFolder(support.hooksFolder()) || !sender.install() ||
        !writeTokenFile(support.tokenFile(), token))
        return false;
    const HookScript::Target target{
        token, 0, ::getuid(), support.hookSenderCopy(), support.tokenFile(), true, support.remoteSocket()};
    QList<HookInstaller::ScriptFile> scripts = claude.scriptFiles(target);
    scripts += codex.scriptFiles(target);
    for (const HookInstaller::ScriptFile& script : std::as_const(scripts)) {
        if (!HookFiles::replaceWithMode(script.path, script.bytes, 0700) ||
            !selectWay(way, script.path, support.hookSenderCopy()))
            return false;
    }
    m_eventScript = claude.scriptPath();
    m_permissionScript = claude.permissionScriptPath();
    m_notifyScript = codex.scriptPath();
    return true;
}

ScriptRun TestRemoteHookScripts::run(Script script, const QByteArray& input) {
    const QString home = m_temp->filePath(u"home"_s);
    switch (script) {
    case Script::claudeEvent:
        return runScript(m_eventScript, {}, input, m_curl->binFolder(), home);
    case Script::claudePermission:
        return runScript(m_permissionScript, {}, input, m_curl->binFolder(), home);
    case Script::codexNotify:
        return runScript(m_notifyScript, {QString::fromUtf8(input)}, {}, m_curl->binFolder(), home);
    }
    return {};
}

void TestRemoteHookScripts::postsToTheSocketWithTheHostsToken_data() {
    QTest::addColumn<HookWay>("way");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("route");
    QTest::addColumn<QByteArray>("printed");
    for (const HookWay way : ways) {
        const auto name = [&](const char* script) {
            return QByteArray(QByteArray(wayName(way)) + ": " + script);
        };
        QTest::newRow(name("Claude Code event").constData())
            << way << Script::claudeEvent << QByteArray(bridge_wire::claudeEventRoute) << QByteArray();
        QTest::newRow(name("Claude Code permission").constData())
            << way << Script::claudePermission << QByteArray(bridge_wire::claudePermissionRoute) << decision;
        QTest::newRow(name("Codex notify").constData())
            << way << Script::codexNotify << QByteArray(bridge_wire::codexNotifyRoute) << QByteArray();
    }
}

// The payload reaches the socket unchanged with the host's token; the permission script prints the answer.
void TestRemoteHookScripts::postsToTheSocketWithTheHostsToken() {
    QFETCH(HookWay, way);
    QFETCH(Script, script);
    QFETCH(QByteArray, route);
    QFETCH(QByteArray, printed);
    QVERIFY(install(way));
    RecordingSocketServer server;
    QVERIFY(server.listen(socketPath(way)));
    server.respondWith(200, script == Script::claudePermission ? decision : QByteArray("{}"));

    const ScriptRun result = run(script, payload);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, printed);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(server.requests().size(), 1);
    const HTTPRequest& request = server.requests().front();
    QCOMPARE(request.method, std::string("POST"));
    QCOMPARE(request.path, route.toStdString());
    QCOMPARE(request.body, payload);
    QCOMPARE(request.headers.value("authorization"),
             std::optional<std::string_view>("Bearer " + token.toStdString()));
    QCOMPARE(request.headers.value("host"), std::optional<std::string_view>("localhost"));
    // The way under test posted: the sender, or curl when the sender cannot run.
    QCOMPARE(m_sender->invocations(), way == HookWay::curlFallback ? 0 : 1);
    QCOMPARE(m_curl->invocations(), way == HookWay::curlFallback ? 1 : 0);
    // Neither the token nor a payload on standard input travels on a command line or in the environment.
    for (const QByteArray& log : {m_sender->log(), m_curl->log()}) {
        QVERIFY2(!log.contains(token.toUtf8()), log.constData());
        if (script != Script::codexNotify)
            QVERIFY2(!log.contains("REMOTE-MARK"), log.constData());
    }
}

void TestRemoteHookScripts::sendsNothingWithoutASoundSocket_data() {
    QTest::addColumn<HookWay>("way");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("socket");
    // The link is down: no socket, or the one it left behind that refuses connections.
    // Or a live socket that is not the link's for sure: a symbolic link to one, one in a folder others may
    // write (anyone could have put it there), one of another user (root only).
    for (const HookWay way : ways) {
        for (const Script script : {Script::claudeEvent, Script::claudePermission, Script::codexNotify}) {
            const QByteArray name = QByteArray(wayName(way)) + ": " +
                                    (script == Script::claudeEvent        ? "event"
                                     : script == Script::claudePermission ? "permission"
                                                                          : "notify");
            for (const char* socket :
                 {"none", "refusing", "link", "folder others may write", "another user's"})
                QTest::newRow(QByteArray(name + ", " + socket).constData())
                    << way << script << QString::fromUtf8(socket);
        }
    }
}

// Without the link's socket the script ends at once, successfully and without a word, and the agent asks in
// its own terminal; a socket that may not be the link's gets nothing.
void TestRemoteHookScripts::sendsNothingWithoutASoundSocket() {
    QFETCH(HookWay, way);
    QFETCH(Script, script);
    QFETCH(QString, socket);
    QVERIFY(install(way));
    const QString path = socketPath(way);
    RecordingSocketServer server;
    server.respondWith(200, decision);
    if (socket == u"refusing"_s) {
        QVERIFY(leaveStaleSocket(path));
    } else if (socket == u"link"_s) {
        const QString elsewhere = m_temp->filePath(u"elsewhere"_s);
        QVERIFY(HookFiles::makePrivateFolder(elsewhere));
        QVERIFY(server.listen(elsewhere + u"/bridge.sock"_s));
        QVERIFY(QFile::link(elsewhere + u"/bridge.sock"_s, path));
    } else if (socket == u"folder others may write"_s) {
        QVERIFY(server.listen(path));
        QCOMPARE(::chmod(QFile::encodeName(supportFolder(way)).constData(), 0770), 0);
    } else if (socket == u"another user's"_s) {
        if (::geteuid() != 0)
            QSKIP("only root can give the socket to another user");
        QVERIFY(server.listen(path));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }

    const ScriptRun result = run(script, payload);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(server.connections(), 0);
    QCOMPARE(m_sender->invocations(), way == HookWay::curlFallback ? 0 : 1);
    // curl runs only against the socket that passes every check and then refuses.
    QCOMPARE(m_curl->invocations(), way == HookWay::curlFallback && socket == u"refusing"_s ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestRemoteHookScripts)
#include "test_remote_hook_scripts.moc"
