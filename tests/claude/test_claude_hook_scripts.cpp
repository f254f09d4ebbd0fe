// SPDX-License-Identifier: MIT
// One file: every case runs the same table against every way an installed script posts (the hook sender as
// the script's interpreter, the sender exec'd by sh, and the curl fallback), so that they stay equal in what
// they send, print and refuse.
#include "base/bridge_body_limit.h"
#include "base/bridge_wire.h"
#include "claude/claude_hook_installer.h"
#include "claude/hook_script_harness.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>

#include <unistd.h>

using namespace quorrel;
using namespace quorrel::testing;

namespace {

// Token installed by default. The tests compare the Authorization header with "Bearer " plus this
// value, and search every child's log for it to show it never reached a child's arguments or
// environment.
const QString token = QStringLiteral("c2VjcmV0LXRva2VuLW9mLXRoaXMtaW5zdGFsbGF0aW9uAA==");

// Looks like what Claude Code sends, with every character a shell or curl could mangle.
const QByteArray payload =
    "{\"session_id\":\"9f0c-PAYLOAD-MARK\",\"hook_event_name\":\"PreToolUse\",\"tool_input\":{\"command\":"
    "\"echo \\\"$(id)\\\" `x` 'q' \\\\ %s && rm -rf ~ ; @-\"},\"note\":\"caf\\u00e9 \xe2\x9c\x93\"}";

// Reply the server sends in permission tests. The permission script must print it byte for byte on
// a 200, and its hookEventName of PermissionRequest is what makes it printable.
const QByteArray decision =
    "{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\",\"decision\":{"
    "\"behavior\":\"allow\",\"updatedInput\":{\"questions\":[],\"answers\":{\"Which?\":\"A\"}}}}}";

// Most data tables loop over all three ways, so each case becomes one row per way. Tables that
// restrict themselves to the two sender ways say why.
const HookWay ways[] = {HookWay::sender, HookWay::senderThroughShell, HookWay::curlFallback};

// "<way>: <name>" as a row name.
QByteArray row(HookWay way, const char* name) {
    // The prefix comes from wayName, so the same case name under different ways still gives
    // distinct row names within one test function.
    return QByteArray(wayName(way)) + ": " + name;
}

} // namespace

// Each test is a pair: a _data table of rows and a body that QtTest runs once per row. The body
// uses installed() and run() and checks the server, the recorded programs and the script's exit,
// stdout and stderr.
class TestClaudeHookScripts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls init before every row of every test, so each row starts with a new temporary
    // folder, new recorders and a new server with no requests or connections counted.
    void init();
    void eventScriptPostsPayloadUnchanged_data();
    void eventScriptPostsPayloadUnchanged();
    void agentPidHeaderOnlyForAValidPid_data();
    void agentPidHeaderOnlyForAValidPid();
    void terminalHeaderCarriesOnlyWellFormedHandles_data();
    void terminalHeaderCarriesOnlyWellFormedHandles();
    void permissionScriptPrintsDecisionOnlyOn200_data();
    void permissionScriptPrintsDecisionOnlyOn200();
    void tokenWithQuotesReachesServerUnchanged_data();
    void tokenWithQuotesReachesServerUnchanged();
    void nothingIsSentWithoutOurListener_data();
    void nothingIsSentWithoutOurListener();
    void unattendedRunsAreNotHeldUp_data();
    void unattendedRunsAreNotHeldUp();
    void nothingIsSentToAnotherUsersRealListener_data();
    void nothingIsSentToAnotherUsersRealListener();
    void uidInTheScriptDecidesNothing_data();
    void uidInTheScriptDecidesNothing();
    void payloadTheBridgeRefusesIsNotSent_data();
    void payloadTheBridgeRefusesIsNotSent();
    void listenerBoundToLoopbackDeviceIsJudgedByItsOwner_data();
    void listenerBoundToLoopbackDeviceIsJudgedByItsOwner();
    void senderSendsNothingWithoutASoundTokenFile_data();
    void senderSendsNothingWithoutASoundTokenFile();
    void scriptGivesUpWithinItsTimeLimit_data();
    void scriptGivesUpWithinItsTimeLimit();
    void senderTakesItsArgumentsFromTheScript_data();
    void senderTakesItsArgumentsFromTheScript();

private:
    // Returns nullopt on any failed step, so every caller can simply QVERIFY the result. withToken
    // is written both to the token file and into the installation.
    std::optional<ClaudeHookInstaller> installed(HookWay way, quint16 port, const QString& withToken = token);
    // Runs the script with no arguments, passing the recording curl's folder and a "home" inside
    // the temporary folder. The user's real home and its ~/.curlrc never take part; the check on
    // x-from-curlrc relies on this.
    ScriptRun run(const QString& script, const QByteArray& input, const ScriptOptions& options = {}) {
        return runScript(script, {}, input, m_curl->binFolder(), m_temp->filePath(QStringLiteral("home")),
                         options);
    }
    // The token file lives in the support folder that supportFolderFor gives for the way. The
    // sender ways and the curl fallback are therefore set up in their own folders.
    QString tokenFile(HookWay way) const {
        return supportFolderFor(way, m_temp->path()) + QStringLiteral("/bridge.token");
    }
    // The program that posted was the one of `way`, once, and neither it nor anything else started on the
    // way saw the token or the payload in its arguments or environment.
    void verifyChildrenSawNoSecret(HookWay way, const QByteArray& body, const QString& usedToken);
    // Checks only the server and curl. The sender is not checked because it is expected to run and
    // then decide on its own to send nothing.
    void verifyNothingStarted();

    // Owns everything the row writes, including the home, the support folders and the recorders'
    // files; it is replaced in init.
    std::unique_ptr<QTemporaryDir> m_temp;
    // Counts and logs curl runs. Its invocations must be zero for the sender ways and one for a
    // curl fallback that posts.
    std::unique_ptr<RecordingProgram> m_curl;
    // Wraps the built sender. The installer copies it via setBuiltSender, and its log and
    // invocation count are checked like curl's.
    std::unique_ptr<RecordingProgram> m_sender;
    // Local HTTP server the scripts post to. Tests set its reply with respondWith or respondRaw
    // before running a script.
    std::unique_ptr<RecordingServer> m_server;
};

// Each step is QVERIFYed, so a row whose fixtures cannot be built fails here rather than with
// confusing results later.
void TestClaudeHookScripts::init() {
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_curl = recordingCurl(m_temp->path());
    QVERIFY(m_curl->ready());
    // QUORREL_HOOK_SENDER names the built sender program, which the recorder wraps under the name
    // quorrel-hook-sender.
    m_sender = std::make_unique<RecordingProgram>(m_temp->path(), QStringLiteral("quorrel-hook-sender"),
                                                  QStringLiteral(QUORREL_HOOK_SENDER));
    QVERIFY(m_sender->ready());
    m_server = std::make_unique<RecordingServer>();
    // The server must be listening before any row asks for its port.
    QVERIFY(m_server->listen());
}

// Builds a fresh installation for one way: it writes the token file, installs both scripts for the
// given port and rewrites the scripts so they post the way's way.
std::optional<ClaudeHookInstaller> TestClaudeHookScripts::installed(HookWay way, quint16 port,
                                                                    const QString& withToken) {
    ClaudeHookInstaller hooks = ClaudeHookInstaller::forFolders(m_temp->filePath(QStringLiteral("home")),
                                                                supportFolderFor(way, m_temp->path()));
    hooks.setBuiltSender(m_sender->path());
    // The token file is written before install. The sender ways read the token from this file, so
    // a failed write would make every later check meaningless.
    if (!writeTokenFile(tokenFile(way), withToken))
        return std::nullopt;
    // install receives the same token and port. Tests that need a port with nobody on it, another
    // user's listener or an unanswering one pass that port here.
    const Result<void> result = hooks.install(withToken, port);
    if (!result) {
        qWarning("install failed: %s", qPrintable(result.error().description));
        return std::nullopt;
    }
    // Both the event script and the permission script are switched to the way, so a test can run
    // either one and get the same way.
    if (!selectWay(way, hooks.scriptPath(), hooks.senderCopy().copyPath()) ||
        !selectWay(way, hooks.permissionScriptPath(), hooks.senderCopy().copyPath()))
        return std::nullopt;
    return hooks;
}

void TestClaudeHookScripts::verifyChildrenSawNoSecret(HookWay way, const QByteArray& body,
                                                      const QString& usedToken) {
    // Checks that exactly one program posted. The sender ways run the sender once and never curl;
    // the curl fallback runs curl once and never the sender.
    QCOMPARE(m_sender->invocations(), way == HookWay::curlFallback ? 0 : 1);
    QCOMPARE(m_curl->invocations(), way == HookWay::curlFallback ? 1 : 0);
    // Both logs are searched whichever way ran, so a secret passed to the program that was not
    // expected to run is caught as well.
    for (const QByteArray& log : {m_sender->log(), m_curl->log()}) {
        QVERIFY2(!log.contains(usedToken.toUtf8()), log.constData());
        QVERIFY2(!log.contains("Bearer"), log.constData());
        // The guard is needed because an empty body gives an empty needle, which every log
        // contains and which would fail the check. The first 24 bytes are enough to recognise the
        // payload.
        if (!body.isEmpty())
            QVERIFY2(!log.contains(body.left(24)), log.constData());
        // This marker sits inside payload's session_id, so it is searched for even in rows whose
        // body is something else.
        QVERIFY(!log.contains("PAYLOAD-MARK"));
    }
}

void TestClaudeHookScripts::verifyNothingStarted() {
    QCOMPARE(m_server->connections(), 0);
    QCOMPARE(m_curl->invocations(), 0);
}

// Rows are bodies the event script must pass through byte for byte: shell and curl metacharacters,
// trailing newlines, 200 KiB of padding, exactly the bridge's limit and an empty body.
void TestClaudeHookScripts::eventScriptPostsPayloadUnchanged_data() {
    QTest::addColumn<HookWay>("way");
    QTest::addColumn<QByteArray>("body");
    for (const HookWay way : ways) {
        QTest::newRow(row(way, "shell and curl metacharacters").constData()) << way << payload;
        QTest::newRow(row(way, "trailing newlines").constData()) << way << payload + "\n\n";
        QTest::newRow(row(way, "large").constData()) << way << payload + QByteArray(200 * 1024, ' ');
        // Pads to exactly bridgeMaxBodyBytes. For example, if the payload were 300 bytes and the
        // limit 1000, 700 spaces would be added, giving a body of exactly 1000 bytes, which must
        // still be sent.
        QTest::newRow(row(way, "the most the bridge takes").constData())
            << way << payload + QByteArray(bridgeMaxBodyBytes - payload.size(), ' ');
        QTest::newRow(row(way, "empty").constData()) << way << QByteArray();
    }
    // curl sends what it is given; the bridge refuses it (see payloadTheBridgeRefusesIsNotSent).
    QTest::newRow("curl: 5 MB") << HookWay::curlFallback << payload + QByteArray(5 * 1024 * 1024, 'x');
}

// Event-script contract: exit 0, no output on either stream, one POST to the event route carrying
// the body unchanged with the bearer token and JSON content type.
void TestClaudeHookScripts::eventScriptPostsPayloadUnchanged() {
    QFETCH(HookWay, way);
    QFETCH(QByteArray, body);
    const auto hooks = installed(way, m_server->port());
    QVERIFY(hooks);
    // The server answers 200 with "{}". The event script must still print nothing, unlike the
    // permission script.
    m_server->respondWith(200, "{}");

    const ScriptRun result = run(hooks->scriptPath(), body);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());

    QCOMPARE(m_server->requests().size(), 1);
    const HTTPRequest& request = m_server->requests().front();
    QCOMPARE(request.method, std::string("POST"));
    QCOMPARE(request.path, std::string(bridge_wire::claudeEventRoute));
    QVERIFY(request.body == body); // not QCOMPARE: a 5 MB difference would be printed whole
    QCOMPARE(request.headers.value("authorization"),
             std::optional<std::string_view>("Bearer " + token.toStdString()));
    QCOMPARE(request.headers.value("content-type"), std::optional<std::string_view>("application/json"));
    QVERIFY(!request.headers.contains("x-from-curlrc")); // the user's ~/.curlrc is not read
    // The row passes no CLAUDE_PID in its options, and the header must then be absent.
    QVERIFY(!request.headers.contains("x-quorrel-agent-pid"));
    verifyChildrenSawNoSecret(way, body, token);
}

// Rows check that CLAUDE_PID becomes the agent-pid header only as digits without a leading zero or
// sign, nonzero and at most ten digits. "4294967295" is accepted, while the eleven-digit
// "42949672950", "04242", "0", "+4242", "-1", trailing blanks, CR/LF and $(id) are dropped.
void TestClaudeHookScripts::agentPidHeaderOnlyForAValidPid_data() {
    QTest::addColumn<HookWay>("way");
    QTest::addColumn<bool>("permissionScript");
    QTest::addColumn<std::optional<QString>>("claudePid"); // the variable, or unset
    QTest::addColumn<bool>("sent");
    for (const HookWay way : ways) {
        const auto add = [&](const char* name, bool permission, std::optional<QString> pid, bool sent) {
            QTest::newRow(row(way, name).constData()) << way << permission << pid << sent;
        };
        add("pid, events", false, QStringLiteral("4242"), true);
        add("pid, permission", true, QStringLiteral("4242"), true);
        add("ten digits", false, QStringLiteral("4294967295"), true);
        add("eleven digits", false, QStringLiteral("42949672950"), false);
        add("leading zero", false, QStringLiteral("04242"), false);
        add("zero", false, QStringLiteral("0"), false);
        add("plus sign", false, QStringLiteral("+4242"), false);
        add("negative", true, QStringLiteral("-1"), false);
        add("trailing space", false, QStringLiteral("4242 "), false);
        add("header injection", true, QStringLiteral("42\r\nX-Evil: 1"), false);
        add("command substitution", false, QStringLiteral("$(id)"), false);
        // An empty string still sets the variable, but to an empty value. The "unset" row below
        // leaves it out entirely.
        add("empty", false, QString(), false);
        add("unset", true, std::nullopt, false);
    }
}

// Whatever the pid, the request is still sent with the payload unchanged; only the header depends
// on the value.
void TestClaudeHookScripts::agentPidHeaderOnlyForAValidPid() {
    QFETCH(HookWay, way);
    QFETCH(bool, permissionScript);
    QFETCH(std::optional<QString>, claudePid);
    QFETCH(bool, sent);
    const auto hooks = installed(way, m_server->port());
    QVERIFY(hooks);
    m_server->respondWith(200, "{}");
    ScriptOptions options;
    // A nullopt row leaves CLAUDE_PID out of the environment; any other row sets it, even to an
    // empty string.
    if (claudePid)
        options.environment.append({QStringLiteral("CLAUDE_PID"), *claudePid});

    const ScriptRun result =
        run(permissionScript ? hooks->permissionScriptPath() : hooks->scriptPath(), payload, options);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(m_server->requests().size(), 1);
    const HTTPRequest& request = m_server->requests().front();
    QCOMPARE(request.body, payload);
    // When sent, the header must equal the exact variable text; a copy that was trimmed or
    // reformatted would fail this check.
    QCOMPARE(request.headers.value("x-quorrel-agent-pid"),
             sent ? std::optional<std::string_view>(claudePid->toStdString()) : std::nullopt);
    // For the CR/LF row, the text after the line break must not arrive as a header of its own.
    QVERIFY(!request.headers.contains("x-evil"));
}

// Each row sets terminal variables and names the exact terminal header expected, or none. A value
// is kept only if it has the form its variable's terminal uses.
void TestClaudeHookScripts::terminalHeaderCarriesOnlyWellFormedHandles_data() {
    using Environment = QList<std::pair<QString, QString>>;
    QTest::addColumn<HookWay>("way");
    QTest::addColumn<Environment>("environment");
    // The expected header text is "NAME=value" pairs separated by single spaces.
    QTest::addColumn<std::optional<QByteArray>>("header"); // nothing: no terminal header at all
    const auto add = [](HookWay way, const char* name, Environment environment,
                        std::optional<QByteArray> header) {
        QTest::newRow(row(way, name).constData()) << way << environment << header;
    };
    // Builds a one-variable environment. Values go through fromUtf8 so the non-ASCII TERM_PROGRAM
    // row reaches the script as UTF-8.
    const auto one = [](const char* name, const char* value) {
        return Environment{{QString::fromLatin1(name), QString::fromUtf8(value)}};
    };
    // A null value stands for a generated over-long TMUX value; sent says whether "variable=value"
    // must appear.
    struct Case {
        const char* row;
        const char* variable;
        const char* value;
        bool sent;
    };
    // Pairs of accepted and refused values for each variable. The table's order is also the order
    // in which accepted values must appear in the header, as the "several" row shows.
    const Case cases[] = {
        {"tmux", "TMUX", "/tmp/tmux-1000/default,4242,0", true},
        {"tmux, private socket", "TMUX", "/run/user/1000/tmux-1000/work.sock,17,12", true},
        {"tmux, relative socket", "TMUX", "tmux-1000/default,4242,0", false},
        {"tmux, no session", "TMUX", "/tmp/tmux-1000/default,4242", false},
        {"tmux, blank in path", "TMUX", "/tmp/my tmux/default,4242,0", false},
        {"tmux, parent folder", "TMUX", "/tmp/../etc/default,4242,0", false},
        {"tmux, shell word", "TMUX", "/tmp/$(id),4242,0", false},
        {"tmux, too long", "TMUX", nullptr, false},
        {"tmux pane", "TMUX_PANE", "%3", true},
        {"tmux pane, no percent", "TMUX_PANE", "3", false},
        {"tmux pane, option", "TMUX_PANE", "-t", false},
        {"tmux pane, target syntax", "TMUX_PANE", "%3;kill-server", false},
        {"tmux pane, eleven digits", "TMUX_PANE", "%12345678901", false},
        {"kitty window", "KITTY_WINDOW_ID", "12", true},
        {"kitty window, negative", "KITTY_WINDOW_ID", "-1", false},
        {"kitty window, leading zero", "KITTY_WINDOW_ID", "012", false},
        {"kitty socket", "KITTY_LISTEN_ON", "unix:/tmp/kitty-4242", true},
        {"kitty abstract socket", "KITTY_LISTEN_ON", "unix:@mykitty", true},
        {"kitty tcp", "KITTY_LISTEN_ON", "tcp:localhost:12345", false},
        {"kitty relative socket", "KITTY_LISTEN_ON", "unix:kitty", false},
        {"wezterm pane", "WEZTERM_PANE", "0", true},
        {"wezterm pane, word", "WEZTERM_PANE", "zero", false},
        {"wezterm socket", "WEZTERM_UNIX_SOCKET", "/run/user/1000/wezterm/gui-sock-4242", true},
        {"wezterm socket, newline", "WEZTERM_UNIX_SOCKET", "/run/user/1000/wezterm\nx", false},
        {"window id", "WINDOWID", "41943054", true},
        {"window id, hexadecimal", "WINDOWID", "0x2800006", false},
        {"gnome terminal", "GNOME_TERMINAL_SCREEN", "/org/gnome/Terminal/screen/4f3a_2b1c_9d0e", true},
        {"gnome terminal, dashes", "GNOME_TERMINAL_SCREEN", "/org/gnome/Terminal/screen/4f3a-2b1c", false},
        {"gnome terminal, trailing slash", "GNOME_TERMINAL_SCREEN", "/org/gnome/", false},
        {"konsole service", "KONSOLE_DBUS_SERVICE", "org.kde.konsole-4242", true},
        {"konsole unique service", "KONSOLE_DBUS_SERVICE", ":1.42", true},
        {"konsole service, no dot", "KONSOLE_DBUS_SERVICE", "konsole", false},
        {"konsole service, blank", "KONSOLE_DBUS_SERVICE", "org.kde konsole", false},
        {"konsole session", "KONSOLE_DBUS_SESSION", "/Sessions/1", true},
        {"konsole session, relative", "KONSOLE_DBUS_SESSION", "Sessions/1", false},
        {"term program", "TERM_PROGRAM", "WezTerm", true},
        {"term program, dotted", "TERM_PROGRAM", "iTerm.app", true},
        {"term program, header injection", "TERM_PROGRAM", "tmux\r\nX-Evil: 1", false},
        {"term program, blank", "TERM_PROGRAM", "my term", false},
        {"term program, non-ASCII", "TERM_PROGRAM", "t\xc3\xa9rm", false},
        {"term program, empty", "TERM_PROGRAM", "", false},
    };
    // Only the sender ways take part; the curl fallback gets a single row after the loop.
    for (const HookWay way : {HookWay::sender, HookWay::senderThroughShell}) {
        for (const Case& c : cases) {
            // For the null-value row the value is "/" plus 300 'a' plus ",1,0", 305 characters in
            // all. It is shaped like a valid TMUX value but too long, so it is dropped.
            const QByteArray value = c.value ? QByteArray(c.value) : "/" + QByteArray(300, 'a') + ",1,0";
            // The expected header is the variable name, "=" and the exact value; refused rows
            // expect no header at all.
            add(way, c.row, one(c.variable, value.constData()),
                c.sent ? std::optional<QByteArray>(QByteArray(c.variable) + '=' + value) : std::nullopt);
        }
        // Four variables are set: WINDOWID "x" is malformed and dropped, and the other three must
        // appear in table order (TMUX, TMUX_PANE, TERM_PROGRAM), not in the order they were set.
        add(way, "several, in the table's order, malformed ones left out",
            {{QStringLiteral("TERM_PROGRAM"), QStringLiteral("tmux")},
             {QStringLiteral("TMUX_PANE"), QStringLiteral("%7")},
             {QStringLiteral("WINDOWID"), QStringLiteral("x")},
             {QStringLiteral("TMUX"), QStringLiteral("/tmp/tmux-1000/default,99,1")}},
            QByteArray("TMUX=/tmp/tmux-1000/default,99,1 TMUX_PANE=%7 TERM_PROGRAM=tmux"));
        // With no terminal variable the header must be missing, not present but empty.
        add(way, "none set", {}, std::nullopt);
    }
    // The curl fallback sends none: checking every form again in sh would be a third copy of the rules.
    add(HookWay::curlFallback, "tmux pane", one("TMUX_PANE", "%3"), std::nullopt);
}

// Every row must still post the payload unchanged; only the terminal header differs between rows.
void TestClaudeHookScripts::terminalHeaderCarriesOnlyWellFormedHandles() {
    using Environment = QList<std::pair<QString, QString>>;
    QFETCH(HookWay, way);
    QFETCH(Environment, environment);
    QFETCH(std::optional<QByteArray>, header);
    const auto hooks = installed(way, m_server->port());
    QVERIFY(hooks);
    m_server->respondWith(200, "{}");
    ScriptOptions options;
    options.environment = environment;

    const ScriptRun result = run(hooks->scriptPath(), payload, options);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(m_server->requests().size(), 1);
    const HTTPRequest& request = m_server->requests().front();
    QCOMPARE(request.body, payload);
    const std::optional<std::string_view> sent = request.headers.value(bridge_wire::terminalHeader);
    // The header's string_view is copied into a QByteArray so it can be compared with the expected
    // optional, where nullopt on both sides means no header.
    QCOMPARE(sent ? std::optional<QByteArray>(QByteArray(sent->data(), qsizetype(sent->size())))
                  : std::nullopt,
             header);
    QVERIFY(!request.headers.contains("x-evil"));
}

// Rows pair a server reply with what the permission script must print. Only a complete 200 reply
// whose whole body is one PermissionRequest hookSpecificOutput object, or exactly "{}", is
// printed, and always verbatim.
void TestClaudeHookScripts::permissionScriptPrintsDecisionOnlyOn200_data() {
    QTest::addColumn<HookWay>("way");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("response");
    // An empty raw means the server answers with status and response. A non-empty raw is written
    // to the connection as it stands.
    QTest::addColumn<QByteArray>("raw"); // sent instead of a response of `status` and `response`
    QTest::addColumn<QByteArray>("printed");
    // What the bridge writes: its JSON keys sorted.
    const QByteArray sortedDecision =
        "{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"deny\",\"message\":\"no\"},"
        "\"hookEventName\":\"PermissionRequest\"}}";
    const QByteArray emptyDecision =
        "{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\",\"decision\":{}}}";
    for (const HookWay way : ways) {
        const QByteArray none;
        const auto add = [&](const char* name, int status, const QByteArray& response, const QByteArray& raw,
                             const QByteArray& printed) {
            QTest::newRow(row(way, name).constData()) << way << status << response << raw << printed;
        };
        add("decision", 200, decision, none, decision);
        add("decision, keys sorted", 200, sortedDecision, none, sortedDecision);
        add("empty decision", 200, emptyDecision, none, emptyDecision);
        add("fallback", 200, "{}", none, "{}");
        // "200" at the end of the body must not be taken for the status, and the body is not a
        // decision.
        add("body ending in digits", 200, "[1,2,200]", none, none);
        add("another object", 200, "{\"a\":1}", none, none);
        add("an HTML page", 200, "<html><body>It works!</body></html>", none, none);
        add("another hook's output", 200,
            "{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"decision\":{}}}", none, none);
        // A key beside hookSpecificOutput makes the whole reply unprintable, even though the
        // decision inside is valid.
        add("decision and a key beside it", 200,
            "{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\",\"decision\":{}},"
            "\"continue\":false}",
            none, none);
        // A valid decision followed by more text is refused, so only a body that is exactly one
        // object is printed.
        add("decision, then more", 200, decision + "\n{}", none, none);
        add("decision cut short", 200, decision.left(decision.size() - 3), none, none);
        add("unauthorised", 401, "{\"error\":\"unauthorized\"}", none, none);
        add("server error", 500, "{}", none, none);
        add("no content", 204, none, none, none);
        // A 202 carrying a valid decision prints nothing: only status 200 counts.
        add("other 2xx", 202, decision, none, none);
        // Status 0 with no raw is the dropped-connection case named by the row.
        add("connection dropped", 0, none, none, none);
        add("garbage reply", 0, none, "garbage\r\n\r\n{}", none);
        // Content-Length promises 100 bytes but only 7 arrive, so the body is incomplete and
        // nothing is printed.
        add("body cut short", 0, none, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":1}", none);
        // Without Content-Length the body runs to the close of the connection. Here that is a
        // complete decision, so it is printed.
        add("no length, body to the end", 0, none, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + decision,
            decision);
    }
    // Inside the frame only the sender reads the JSON (the curl fallback checks the frame).
    for (const HookWay way : {HookWay::sender, HookWay::senderThroughShell}) {
        const QByteArray none;
        // The outer frame is correct, but `allow` is unquoted, so the body is not JSON and is
        // refused.
        QTest::newRow(row(way, "a decision that is not JSON").constData())
            << way << 200
            << QByteArray("{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\",\"decision\":"
                          "{\"behavior\":allow}}}")
            << none << none;
        // Whitespace between tokens, a leading blank and a trailing newline are allowed, and the
        // output keeps them byte for byte.
        QTest::newRow(row(way, "decision with white space").constData())
            << way << 200
            << QByteArray(" { \"hookSpecificOutput\" : { \"decision\" : { \"behavior\" : \"allow\" , \"n\" : "
                          "[ -1.5e3 , true , null ] } , \"hookEventName\" : \"PermissionRequest\" } }\n")
            << none
            << QByteArray(" { \"hookSpecificOutput\" : { \"decision\" : { \"behavior\" : \"allow\" , \"n\" : "
                          "[ -1.5e3 , true , null ] } , \"hookEventName\" : \"PermissionRequest\" } }\n");
        // A duplicate hookEventName key, whose second value is "Stop", makes the reply refused.
        QTest::newRow(row(way, "the event name twice").constData())
            << way << 200
            << QByteArray("{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\",\"decision\":{},"
                          "\"hookEventName\":\"Stop\"}}")
            << none << none;
        // 600 nested arrays inside the decision must be refused. The expectation is no output, not
        // a crash or a hang.
        QTest::newRow(row(way, "nested too deep").constData())
            << way << 200
            << QByteArray(
                   "{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\",\"decision\":{\"a\":" +
                   QByteArray(600, '[') + QByteArray(600, ']') + "}}}")
            << none << none;
    }
}

// Whatever the reply, the script exits 0 with nothing on stderr, having sent one request to the
// permission route with the bearer token.
void TestClaudeHookScripts::permissionScriptPrintsDecisionOnlyOn200() {
    QFETCH(HookWay, way);
    QFETCH(int, status);
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, printed);
    const auto hooks = installed(way, m_server->port());
    QVERIFY(hooks);
    m_server->respondWith(status, response);
    // respondRaw is set after respondWith, so in raw rows the connection receives the raw bytes
    // instead of the status and response.
    if (!raw.isEmpty())
        m_server->respondRaw(raw);

    const ScriptRun result = run(hooks->permissionScriptPath(), payload);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    // An exact comparison: printing anything beside the expected bytes fails the row, just as
    // missing them does.
    QCOMPARE(result.out, printed);
    QCOMPARE(result.err, QByteArray());

    QCOMPARE(m_server->requests().size(), 1);
    const HTTPRequest& request = m_server->requests().front();
    QCOMPARE(request.path, std::string(bridge_wire::claudePermissionRoute));
    QCOMPARE(request.body, payload);
    QCOMPARE(request.headers.value("authorization"),
             std::optional<std::string_view>("Bearer " + token.toStdString()));
    verifyChildrenSawNoSecret(way, payload, token);
}

// One row per way, named by wayName alone; the test at 518 reuses this table.
void TestClaudeHookScripts::tokenWithQuotesReachesServerUnchanged_data() {
    QTest::addColumn<HookWay>("way");
    for (const HookWay way : ways)
        QTest::newRow(wayName(way)) << way;
}

// Installs a token full of quotes, backslashes, $() and backticks and runs both scripts. Each way
// must deliver it unchanged in the Authorization header.
void TestClaudeHookScripts::tokenWithQuotesReachesServerUnchanged() {
    QFETCH(HookWay, way);
    const QString odd = QStringLiteral("a'b\"c\\d $(e) `f` \\\"g");
    const auto hooks = installed(way, m_server->port(), odd);
    QVERIFY(hooks);
    // The two scripts share one installation and one server, which is why two requests are
    // expected afterwards.
    for (const QString& script : {hooks->scriptPath(), hooks->permissionScriptPath()}) {
        const ScriptRun result = run(script, payload);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
    }
    QCOMPARE(m_server->requests().size(), 2);
    for (const HTTPRequest& request : m_server->requests())
        QCOMPARE(request.headers.value("authorization"),
                 std::optional<std::string_view>("Bearer " + odd.toStdString()));
}

// One row for each script under each way, with no listener on the port at all.
void TestClaudeHookScripts::nothingIsSentWithoutOurListener_data() {
    // Another user's listener: nothingIsSentToAnotherUsersRealListener and uidInTheScriptDecidesNothing.
    QTest::addColumn<HookWay>("way");
    QTest::addColumn<bool>("permissionScript");
    for (const HookWay way : ways) {
        QTest::newRow(row(way, "no listener, events").constData()) << way << false;
        QTest::newRow(row(way, "no listener, permission").constData()) << way << true;
    }
}

void TestClaudeHookScripts::nothingIsSentWithoutOurListener() {
    QFETCH(HookWay, way);
    QFETCH(bool, permissionScript);
    // freePort gives a port the test's server is not on, so the script has nothing of ours to
    // reach.
    const auto hooks = installed(way, freePort(), token);
    QVERIFY(hooks);
    // The decision is armed so that, if the script reached the server anyway, the output check
    // would catch it.
    m_server->respondWith(200, decision);

    const ScriptRun result =
        run(permissionScript ? hooks->permissionScriptPath() : hooks->scriptPath(), payload);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());
    // No connection reached the server and curl never started, while exit 0 and empty output leave
    // the prompt to the terminal.
    verifyNothingStarted();
}

// `claude -p` runs the permission hook too and waits for it, with no dialog beside it: it must decide at
// once, as it would without Quorrel. Claude Code marks such a run with CLAUDE_CODE_SESSION_ATTENDED=0.
void TestClaudeHookScripts::unattendedRunsAreNotHeldUp_data() {
    // The attended column is "0" or "1", or a null QString when the variable is left out.
    QTest::addColumn<HookWay>("way");
    QTest::addColumn<QString>("attended");
    QTest::addColumn<bool>("sent");
    for (const HookWay way : ways) {
        QTest::newRow(row(way, "unattended").constData()) << way << QStringLiteral("0") << false;
        QTest::newRow(row(way, "attended").constData()) << way << QStringLiteral("1") << true;
        // The variable is missing in this row, and the request is still sent.
        QTest::newRow(row(way, "not said (older Claude Code)").constData()) << way << QString() << true;
    }
}

void TestClaudeHookScripts::unattendedRunsAreNotHeldUp() {
    QFETCH(HookWay, way);
    QFETCH(QString, attended);
    QFETCH(bool, sent);
    const auto hooks = installed(way, m_server->port());
    QVERIFY(hooks);
    m_server->respondWith(200, decision);
    ScriptOptions options;
    // isNull, not isEmpty, tells "not said" apart from a given value.
    if (!attended.isNull())
        options.environment.append({QStringLiteral("CLAUDE_CODE_SESSION_ATTENDED"), attended});
    const ScriptRun result = run(hooks->permissionScriptPath(), payload, options);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, sent ? decision : QByteArray());
    // With CLAUDE_CODE_SESSION_ATTENDED=0 there is no connection and no output; otherwise the
    // decision comes back and is printed.
    QCOMPARE(m_server->connections(), sent ? 1 : 0);
}

// The rows are one per way, the same as for the token test.
void TestClaudeHookScripts::nothingIsSentToAnotherUsersRealListener_data() {
    tokenWithQuotesReachesServerUnchanged_data();
}

void TestClaudeHookScripts::nothingIsSentToAnotherUsersRealListener() {
    // The same, with a listener that really belongs to another user: this program run as "nobody".
    QFETCH(HookWay, way);
    OtherUsersListener listener;
    QString whyNot;
    // When another user's listener cannot be started here, the row is skipped with the reason
    // start gave.
    if (!listener.start(QString(), &whyNot))
        QSKIP(qPrintable(whyNot));

    const auto hooks = installed(way, listener.port());
    QVERIFY(hooks);
    // Both scripts are run against that listener, and neither may print anything.
    for (const QString& script : {hooks->scriptPath(), hooks->permissionScriptPath()}) {
        const ScriptRun result = run(script, payload);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QByteArray());
    }
    QCOMPARE(m_curl->invocations(), 0);
    // Curl must not have started, and the listener's finish() must return 0.
    QCOMPARE(listener.finish(), 0);
}

// One row per way names another uid while our own listener is on the port. The other row names the
// other user's uid while that user's listener is on the port.
void TestClaudeHookScripts::uidInTheScriptDecidesNothing_data() {
    // The exec line still carries a uid (the sender reads that word, as scripts installed earlier have it),
    // but the listener must belong to the user the hook runs as, whatever the script says.
    QTest::addColumn<HookWay>("way");
    QTest::addColumn<bool>("othersListener");
    for (const HookWay way : ways) {
        QTest::newRow(row(way, "names another user, our listener: sent").constData()) << way << false;
        QTest::newRow(row(way, "names the listener's owner, another user: nothing sent").constData())
            << way << true;
    }
}

void TestClaudeHookScripts::uidInTheScriptDecidesNothing() {
    QFETCH(HookWay, way);
    QFETCH(bool, othersListener);
    OtherUsersListener listener;
    QString whyNot;
    if (othersListener && !listener.start(QString(), &whyNot))
        QSKIP(qPrintable(whyNot));
    const quint16 port = othersListener ? listener.port() : m_server->port();
    const auto hooks = installed(way, port);
    QVERIFY(hooks);
    // For our listener the named uid is ours plus 4242, so it is not ours. For the other listener
    // it is the uid that listener runs as.
    const QByteArray named = QByteArray::number(othersListener ? OtherUsersListener::uid : ::getuid() + 4242);
    for (const QString& script : {hooks->scriptPath(), hooks->permissionScriptPath()})
        QVERIFY(setScriptUid(script, port, named));
    m_server->respondWith(200, decision);

    const ScriptRun result = run(hooks->permissionScriptPath(), payload);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    // Only the listener's real owner decides: our listener gets the request and the decision is
    // printed, whatever uid is named.
    QCOMPARE(result.out, othersListener ? QByteArray() : decision);
    if (othersListener) {
        QCOMPARE(m_curl->invocations(), 0);
        QCOMPARE(listener.finish(), 0);
    } else {
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().front().body, payload);
    }
}

// Rows put 1 byte or 5 MiB past bridgeMaxBodyBytes through each script under the sender ways. The
// curl fallback is left out because it sends what it is given.
void TestClaudeHookScripts::payloadTheBridgeRefusesIsNotSent_data() {
    // The sender reads at most what the bridge takes; past that it sends nothing (a cut payload is neither
    // the agent's nor JSON) and prints nothing, so a permission prompt stays with the terminal.
    QTest::addColumn<HookWay>("way");
    QTest::addColumn<bool>("permissionScript");
    QTest::addColumn<int>("extra"); // bytes past the most the bridge takes
    for (const HookWay way : {HookWay::sender, HookWay::senderThroughShell}) {
        for (const bool permission : {false, true}) {
            const QByteArray script = permission ? "permission, " : "events, ";
            QTest::newRow(row(way, QByteArray(script + "one byte over").constData()).constData())
                << way << permission << 1;
            QTest::newRow(row(way, QByteArray(script + "5 MB over").constData()).constData())
                << way << permission << 5 * 1024 * 1024;
        }
    }
}

// The sender still runs, yet no connection is made and it exits 0 with no output.
void TestClaudeHookScripts::payloadTheBridgeRefusesIsNotSent() {
    QFETCH(HookWay, way);
    QFETCH(bool, permissionScript);
    QFETCH(int, extra);
    const auto hooks = installed(way, m_server->port());
    QVERIFY(hooks);
    m_server->respondWith(200, decision);
    // The body's length is bridgeMaxBodyBytes plus extra, so for extra 1 it is exactly one byte
    // more than the bridge takes.
    const QByteArray body = payload + QByteArray(bridgeMaxBodyBytes - payload.size() + extra, ' ');

    const ScriptRun result =
        run(permissionScript ? hooks->permissionScriptPath() : hooks->scriptPath(), body);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(m_server->connections(), 0);
    // One sender run proves the refusal happened inside the sender, not before it started.
    QCOMPARE(m_sender->invocations(), 1);
}

// For each way, the listener bound to the loopback device is either ours or another user's.
void TestClaudeHookScripts::listenerBoundToLoopbackDeviceIsJudgedByItsOwner_data() {
    QTest::addColumn<HookWay>("way");
    QTest::addColumn<bool>("ours");
    for (const HookWay way : ways) {
        QTest::newRow(row(way, "ours").constData()) << way << true;
        QTest::newRow(row(way, "another user's").constData()) << way << false;
    }
}

void TestClaudeHookScripts::listenerBoundToLoopbackDeviceIsJudgedByItsOwner() {
    // A listener bound to the loopback device gets connections to 127.0.0.1, yet the kernel's lookup of "who
    // would get a connection" (made without a device) does not name it: the sender then lists the port's
    // listeners. Nobody answers here, so a script that connects gives up at its time limit.
    QFETCH(HookWay, way);
    QFETCH(bool, ours);
    // The other-user branch runs only the event script and returns early. The own-listener setup
    // after it is never reached for that row.
    if (!ours) {
        OtherUsersListener listener;
        QString whyNot;
        if (!listener.start(QStringLiteral("lo"), &whyNot))
            QSKIP(qPrintable(whyNot));
        const auto hooks = installed(way, listener.port());
        QVERIFY(hooks);
        const ScriptRun result = run(hooks->scriptPath(), payload);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(listener.finish(), 0);
        return;
    }
    // The socket is non-blocking, so the accept4 call below returns at once instead of waiting.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QVERIFY(fd >= 0);
    const auto closeListener = qScopeGuard([fd] { ::close(fd); });
    // Binding to a device can be refused by the system, in which case the row is skipped. The
    // length 3 covers "lo" and its terminating NUL.
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "lo", 3) != 0)
        QSKIP("cannot bind a socket to the loopback device here");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The zeroed address leaves port 0, so the kernel picks a free port, and getsockname then
    // reads it back for installed.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    QCOMPARE(::listen(fd, 8), 0);
    QCOMPARE(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto hooks = installed(way, ntohs(address.sin_port));
    QVERIFY(hooks);

    // Nothing is ever accepted or answered while the script runs, so a script that connects ends
    // by its own time limit.
    const ScriptRun result = run(hooks->scriptPath(), payload);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());
    // On the non-blocking socket, accept4 succeeds only if a connection is already queued. That
    // proves the script did connect to our device-bound listener.
    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    QVERIFY(connection >= 0);
    ::close(connection);
}

// Rows vary the token file's content, mode and kind. Only the control row, mode 0600 with a
// trailing newline, is expected to send.
void TestClaudeHookScripts::senderSendsNothingWithoutASoundTokenFile_data() {
    // The sender reads the token from the installation's token file (the curl fallback carries it in the
    // script), and only from a file that nobody else could have written or read.
    QTest::addColumn<QByteArray>("content"); // the token file's
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("kind"); // "file", "link" (to a sound token file), "missing"
    QTest::newRow("sound file (control)") << token.toUtf8() + "\n" << 0600 << QStringLiteral("file");
    QTest::newRow("readable by the group") << token.toUtf8() << 0640 << QStringLiteral("file");
    QTest::newRow("readable by everybody") << token.toUtf8() << 0644 << QStringLiteral("file");
    QTest::newRow("symbolic link") << token.toUtf8() << 0600 << QStringLiteral("link");
    QTest::newRow("missing") << QByteArray() << 0600 << QStringLiteral("missing");
    QTest::newRow("empty") << QByteArray() << 0600 << QStringLiteral("file");
    QTest::newRow("only white space") << QByteArray(" \n\t\n") << 0600 << QStringLiteral("file");
    QTest::newRow("line break inside") << QByteArray("abc\r\nX-Evil: 1") << 0600 << QStringLiteral("file");
    QTest::newRow("control character") << QByteArray("abc\x01"
                                                     "def")
                                       << 0600 << QStringLiteral("file");
    QTest::newRow("far too large") << QByteArray(8192, 'A') << 0600 << QStringLiteral("file");
}

// Only the sender way is tested, because the curl fallback does not read the token file.
void TestClaudeHookScripts::senderSendsNothingWithoutASoundTokenFile() {
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QString, kind);
    const auto hooks = installed(HookWay::sender, m_server->port());
    QVERIFY(hooks);
    m_server->respondWith(200, decision);
    const QString tokenFile = this->tokenFile(HookWay::sender);
    // The installed token file is removed first, so for the "missing" row no token file exists at
    // all.
    QVERIFY(QFile::remove(tokenFile));
    // The link points to a file that writeTokenFile wrote elsewhere, so only the link itself sets
    // this row apart.
    if (kind == QLatin1String("link")) {
        const QString target = m_temp->filePath(QStringLiteral("elsewhere.token"));
        QVERIFY(writeTokenFile(target, QString::fromUtf8(content)));
        QVERIFY(QFile::link(target, tokenFile));
    } else if (kind == QLatin1String("file")) {
        QFile file(tokenFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        file.close();
        // The mode is set with chmod after writing, so the row's mode holds whatever mode the file
        // was created with.
        QCOMPARE(::chmod(QFile::encodeName(tokenFile).constData(), mode_t(mode)), 0);
    }
    // Whether to expect a send is taken from the data tag, so renaming the control row away from
    // "sound" would change what this test expects.
    const bool sound = QByteArray(QTest::currentDataTag()).startsWith("sound");

    for (const QString& script : {hooks->scriptPath(), hooks->permissionScriptPath()}) {
        const ScriptRun result = run(script, payload);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        // On the sound row the permission script prints the decision and the event script prints
        // nothing; on every other row both print nothing.
        QCOMPARE(result.out, sound && script == hooks->permissionScriptPath() ? decision : QByteArray());
        QCOMPARE(result.err, QByteArray());
    }
    // Two connections, one per script, only on the sound row; otherwise the sender must not even
    // connect.
    QCOMPARE(m_server->connections(), sound ? 2 : 0);
    QCOMPARE(m_curl->invocations(), 0);
}

// Covers a reply that never comes and a bridge that never reads, for each way, plus input that
// never ends for the sender way.
void TestClaudeHookScripts::scriptGivesUpWithinItsTimeLimit_data() {
    // The event script's limit is 2 s; no timing is checked here, only that the script ends, says nothing and
    // succeeds while the other side is stuck.
    QTest::addColumn<HookWay>("way");
    QTest::addColumn<QString>("stuck");
    for (const HookWay way : ways) {
        QTest::newRow(row(way, "the answer never comes").constData()) << way << QStringLiteral("answer");
        QTest::newRow(row(way, "the bridge never reads the payload").constData())
            << way << QStringLiteral("reading");
    }
    // curl reads all of its input before it starts its clock; the sender's limit covers the input too.
    QTest::newRow("sender: the agent never closes the input") << HookWay::sender << QStringLiteral("input");
}

void TestClaudeHookScripts::scriptGivesUpWithinItsTimeLimit() {
    QFETCH(HookWay, way);
    QFETCH(QString, stuck);
    // UnreadListener's port is used only by the "reading" rows; its port must be nonzero for the
    // fixture to count as ready.
    const UnreadListener unread;
    QVERIFY(unread.port() != 0);
    // The "reading" rows post to the unread listener; the others post to the server.
    const auto hooks = installed(way, stuck == QLatin1String("reading") ? unread.port() : m_server->port());
    QVERIFY(hooks);
    // The server gets status -1, which the "answer" row depends on to get a request yet no reply.
    m_server->respondWith(-1, QByteArray());
    ScriptOptions options;
    // keepInputOpen leaves the script's stdin open, so a row with "input" tests a read that never
    // ends.
    options.keepInputOpen = stuck == QLatin1String("input");
    // As much as the way sends: the sender sends nothing larger than the bridge takes.
    const qsizetype large =
        way == HookWay::curlFallback ? 5 * 1024 * 1024 : bridgeMaxBodyBytes - payload.size();
    const QByteArray body = stuck == QLatin1String("reading") ? payload + QByteArray(large, 'x') : payload;

    const ScriptRun result = run(hooks->scriptPath(), body, options);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());
    // In the "answer" row the request did arrive, so the script waited on the reply, not on the
    // connection.
    if (stuck == QLatin1String("answer"))
        QCOMPARE(m_server->requests().size(), 1);
    // With input never closed, the sender must give up before it connects.
    if (stuck == QLatin1String("input"))
        QCOMPARE(m_server->connections(), 0);
}

// Each row installs into its own support folder, optionally replaces one string in the event
// script and says whether a request must reach the server.
void TestClaudeHookScripts::senderTakesItsArgumentsFromTheScript_data() {
    // Run as the script's interpreter, the sender reads the port, uid and token file from the script's exec
    // line as sh would, and sends nothing when that line is not the installers' own.
    QTest::addColumn<QString>("folder"); // the support folder, in the temporary folder
    QTest::addColumn<QByteArray>("execLineFrom");
    QTest::addColumn<QByteArray>("execLineTo");
    QTest::addColumn<bool>("sent");
    // The support folder's path contains a quote, backslashes and double quotes, and the sender
    // must still find the port, uid and token file and send.
    QTest::newRow("quotes and backslashes in the path")
        << QStringLiteral("it's\\\"q\"/Quorrel") << QByteArray() << QByteArray() << true;
    // The first "] && exec '" is followed by "/bin/", so the sender's path in that spot no longer
    // matches the other place it is named.
    QTest::newRow("sender named twice differently")
        << QStringLiteral("data/Quorrel") << QByteArray("] && exec '") << QByteArray("] && exec '/bin/")
        << false;
    QTest::newRow("quote left open") << QStringLiteral("data/Quorrel") << QByteArray("claude-event ")
                                     << QByteArray("claude-event '") << false;
    // "[ -x " becomes "[ -f " so that the script no longer has the installers' exec line.
    QTest::newRow("no exec line") << QStringLiteral("data/Quorrel") << QByteArray("[ -x ")
                                  << QByteArray("[ -f ") << false;
}

void TestClaudeHookScripts::senderTakesItsArgumentsFromTheScript() {
    QFETCH(QString, folder);
    QFETCH(QByteArray, execLineFrom);
    QFETCH(QByteArray, execLineTo);
    QFETCH(bool, sent);
    // The row's folder is built inside the temporary folder, so the odd characters end up in every
    // path the script holds.
    const QString support = m_temp->filePath(folder);
    ClaudeHookInstaller hooks =
        ClaudeHookInstaller::forFolders(m_temp->filePath(QStringLiteral("home")), support);
    hooks.setBuiltSender(m_sender->path());
    QVERIFY(writeTokenFile(support + QStringLiteral("/bridge.token"), token));
    QVERIFY(hooks.install(token, m_server->port()).ok());
    // Only the event script is switched to the sender way, because only it is run below.
    QVERIFY(selectWay(HookWay::sender, hooks.scriptPath(), hooks.senderCopy().copyPath()));
    if (!execLineFrom.isEmpty()) {
        QFile script(hooks.scriptPath());
        QVERIFY(script.open(QIODevice::ReadOnly));
        QByteArray text = script.readAll();
        script.close();
        QVERIFY(text.contains(execLineFrom));
        // Only the first occurrence of execLineFrom is replaced; later ones stay as installed.
        text.replace(text.indexOf(execLineFrom), execLineFrom.size(), execLineTo);
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(script.write(text), text.size());
    }
    m_server->respondWith(200, "{}");

    const ScriptRun result = run(hooks.scriptPath(), payload);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());
    // The sender runs once in every row, so an unsent row is a refusal by the sender, not a
    // failure to start it.
    QCOMPARE(m_sender->invocations(), 1);
    QCOMPARE(m_server->requests().size(), sent ? 1 : 0);
    if (sent) {
        QCOMPARE(m_server->requests().front().body, payload);
        QCOMPARE(m_server->requests().front().headers.value("authorization"),
                 std::optional<std::string_view>("Bearer " + token.toStdString()));
    }
}

// Runs the listen helper or the test object.
int main(int argc, char** argv) {
    // A result of zero or more means this process was started to play the listen helper, so it
    // returns that result without running any test; a negative result goes on to the tests.
    if (const int helped = runListenHelperIfAsked(argc, argv); helped >= 0)
        return helped;
    QCoreApplication app(argc, argv);
    TestClaudeHookScripts test;
    // Sets the source path QtTest uses to resolve test data relative to this file.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_claude_hook_scripts.moc"
