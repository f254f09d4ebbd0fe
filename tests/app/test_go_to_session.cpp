// SPDX-License-Identifier: MIT
// "Go to session" for real: a tmux server of the test's own on a private socket, the real hook sender run in
// one of its panes, and, where the test runs under Xvfb with openbox and xterm installed, real terminal
// windows that the window manager activates.
#include "app/go_to_session.h"
#include "app/x11_window_activation.h"
#include "base/bridge_wire.h"
#include "claude/hook_script_harness.h"
#include "support/manual_timers.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

#include <unistd.h>

using namespace quorrel;
using namespace quorrel::testing;

namespace {

const QString token = QStringLiteral("dG9rZW4tb2YtdGhlLWdvLXRvLXNlc3Npb24tdGVzdA==");

// Runs `program` with `arguments` to its end; its standard output, or nothing when it failed.
std::optional<QByteArray> output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput().trimmed();
}

// A tmux server of the test's own, on a socket in a temporary folder, ended with the test.
class TmuxServer {
public:
    TmuxServer() : m_socket(m_folder.filePath(QStringLiteral("tmux"))) {}
    ~TmuxServer() {
        output(QStringLiteral("tmux"), {QStringLiteral("-S"), m_socket, QStringLiteral("kill-server")});
    }

    const QString& socket() const { return m_socket; }
    std::optional<QByteArray> run(const QStringList& arguments) const {
        return output(QStringLiteral("tmux"), QStringList{QStringLiteral("-S"), m_socket,
                                                          QStringLiteral("-f"), QStringLiteral("/dev/null")} +
                                                  arguments);
    }

private:
    QTemporaryDir m_folder;
    QString m_socket;
};

// Goes to `session` and waits for the outcome.
std::optional<GoToSessionOutcome> goTo(GoToSession& going, const AgentSession& session) {
    std::optional<GoToSessionOutcome> outcome;
    going.go(session, [&outcome](const GoToSessionOutcome& o) { outcome = o; });
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 20000))
        return std::nullopt;
    return outcome;
}

} // namespace

class TestGoToSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void cleanupTestCase();
    void hookInATmuxPaneLeadsBackToIt();
    void tmuxClientIsSwitchedAndItsTerminalRaised();
    void windowOfTheAgentsAncestorIsActivated();
    void locationWhenNoWayReaches_data();
    void locationWhenNoWayReaches();
    void aProgramThatHangsIsEndedAfterTheTimeout();

private:
    // Starts a tmux session "work" whose window "agent" has two panes, the second running the real hook
    // sender (the first and the window "other" are current afterwards), and `extra` sessions beside it.
    // Returns the session as the router would keep it: the handles the sender posted.
    std::optional<AgentSession> hookInTmux(const QStringList& extraSessions = {});
    // Whether DISPLAY, openbox, xterm and xdotool are there.
    static bool desktopMissing();
    // Starts openbox, which honours _NET_ACTIVE_WINDOW, and waits until it manages the screen.
    bool startWindowManager();
    // Starts an xterm running `command`; its process, once its window is mapped.
    QProcess* startXterm(const QStringList& command);
    // The windows whose _NET_WM_PID is `pid`.
    QByteArrayList windowsOf(qint64 pid);

    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<RecordingServer> m_server;
    std::unique_ptr<TmuxServer> m_tmux;
    QString m_agentPane;
    QList<QProcess*> m_processes;
    // One window manager for every case of the run: one killed and another started at once on the same
    // display did not always come up.
    QProcess* m_openbox = nullptr;
};

void TestGoToSession::init() {
    if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty())
        QSKIP("tmux is not installed (scripts/setup installs it)");
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_server = std::make_unique<RecordingServer>();
    QVERIFY(m_server->listen());
    m_tmux = std::make_unique<TmuxServer>();
}

void TestGoToSession::cleanup() {
    m_tmux.reset();
    for (QProcess* process : std::as_const(m_processes)) {
        process->kill();
        process->waitForFinished(5000);
        delete process;
    }
    m_processes.clear();
}

std::optional<AgentSession> TestGoToSession::hookInTmux(const QStringList& extraSessions) {
    const QString tokenFile = m_temp->filePath(QStringLiteral("bridge.token"));
    const QString payloadFile = m_temp->filePath(QStringLiteral("payload.json"));
    QFile payload(payloadFile);
    if (!writeTokenFile(tokenFile, token) || !payload.open(QIODevice::WriteOnly) ||
        payload.write(R"({"session_id":"s","hook_event_name":"UserPromptSubmit"})") < 0)
        return std::nullopt;
    payload.close();
    const QString hook = QStringLiteral("%1 claude-event %2 %3 %4 < %5; exec sleep 600")
                             .arg(QStringLiteral(QUORREL_HOOK_SENDER), QString::number(m_server->port()),
                                  QString::number(getuid()), tokenFile, payloadFile);
    if (!m_tmux->run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
                      QStringLiteral("work"), QStringLiteral("-n"), QStringLiteral("agent"),
                      QStringLiteral("-x"), QStringLiteral("80"), QStringLiteral("-y"), QStringLiteral("24"),
                      QStringLiteral("sleep 600")}))
        return std::nullopt;
    const std::optional<QByteArray> pane = m_tmux->run(
        {QStringLiteral("split-window"), QStringLiteral("-d"), QStringLiteral("-P"), QStringLiteral("-F"),
         QStringLiteral("#{pane_id}"), QStringLiteral("-t"), QStringLiteral("work:agent"), hook});
    if (!pane || !m_tmux->run({QStringLiteral("new-window"), QStringLiteral("-t"), QStringLiteral("work"),
                               QStringLiteral("-n"), QStringLiteral("other"), QStringLiteral("sleep 600")}))
        return std::nullopt;
    for (const QString& name : extraSessions) {
        if (!m_tmux->run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), name,
                          QStringLiteral("sleep 600")}))
            return std::nullopt;
    }
    m_agentPane = QString::fromUtf8(*pane);
    if (!QTest::qWaitFor([this] { return !m_server->requests().isEmpty(); }, 20000))
        return std::nullopt;
    const std::optional<std::string_view> header =
        m_server->requests().front().headers.value(bridge_wire::terminalHeader);
    if (!header)
        return std::nullopt;
    AgentSession session;
    session.id = QStringLiteral("claudeCode:s");
    session.terminal = TerminalHandles::fromHeader(*header);
    return session;
}

bool TestGoToSession::desktopMissing() {
    return qEnvironmentVariableIsEmpty("DISPLAY") ||
           QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() ||
           QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty() ||
           QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

bool TestGoToSession::startWindowManager() {
    // A window is active only once openbox has given one the focus. Its first start on a machine can take a
    // while (font caches).
    if (!m_openbox || m_openbox->state() != QProcess::Running) {
        delete m_openbox;
        m_openbox = new QProcess;
        m_openbox->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_openbox->waitForStarted(10000))
            return false;
    }
    return QTest::qWaitFor([] { return x11WindowManagerRunning(qgetenv("DISPLAY")); }, 20000);
}

void TestGoToSession::cleanupTestCase() {
    if (!m_openbox)
        return;
    m_openbox->kill();
    m_openbox->waitForFinished(5000);
    delete m_openbox;
    m_openbox = nullptr;
}

QProcess* TestGoToSession::startXterm(const QStringList& command) {
    auto* xterm = new QProcess;
    m_processes.append(xterm);
    xterm->start(QStringLiteral("xterm"), QStringList{QStringLiteral("-e")} + command);
    if (!xterm->waitForStarted(10000) ||
        !QTest::qWaitFor([this, xterm] { return !windowsOf(xterm->processId()).isEmpty(); }, 20000))
        return nullptr;
    return xterm;
}

QByteArrayList TestGoToSession::windowsOf(qint64 pid) {
    const std::optional<QByteArray> found = output(
        QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid)});
    return found && !found->isEmpty() ? found->split('\n') : QByteArrayList();
}

// The hook ran in the second pane of window "agent" while window "other" was current: going there makes
// that window and pane current. No client is attached, so the user is told where it is.
void TestGoToSession::hookInATmuxPaneLeadsBackToIt() {
    const std::optional<AgentSession> session = hookInTmux();
    QVERIFY(session);
    QCOMPARE(session->terminal.value("TMUX_PANE"), std::optional<QString>(m_agentPane));
    QVERIFY(
        session->terminal.value("TMUX").value_or(QString()).startsWith(m_tmux->socket() + QLatin1Char(',')));
    QCOMPARE(m_tmux->run({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("-t"),
                          QStringLiteral("work"), QStringLiteral("#{window_name}")}),
             std::optional<QByteArray>("other"));

    GoToSessionOptions options;
    options.display.clear();
    GoToSession going(qtTimers(), options);
    const std::optional<GoToSessionOutcome> outcome = goTo(going, *session);
    QVERIFY(outcome);
    QCOMPARE(m_tmux->run({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("-t"),
                          QStringLiteral("work"), QStringLiteral("#{window_name} #{pane_id}")}),
             std::optional<QByteArray>("agent " + m_agentPane.toUtf8()));
    QVERIFY(!outcome->reached);
    QCOMPARE(outcome->location,
             QStringLiteral("tmux pane %1 in session work, window 0 (selected; no tmux client "
                            "is attached)")
                 .arg(m_agentPane));
}

// A client in an xterm shows another tmux session and another xterm is active: the client is switched to
// the hook's pane and its xterm activated.
void TestGoToSession::tmuxClientIsSwitchedAndItsTerminalRaised() {
    if (desktopMissing())
        QSKIP("needs DISPLAY (Xvfb) with openbox, xterm and xdotool (scripts/setup installs them)");
    if (!startWindowManager()) // the display's problem, not what is tested here: said, not passed
        QSKIP("openbox did not come up as the window manager on this display within 20 s");
    const std::optional<AgentSession> session = hookInTmux({QStringLiteral("elsewhere")});
    QVERIFY(session);
    QProcess* client =
        startXterm({QStringLiteral("tmux"), QStringLiteral("-S"), m_tmux->socket(), QStringLiteral("attach"),
                    QStringLiteral("-t"), QStringLiteral("elsewhere")});
    QVERIFY(client);
    QTRY_COMPARE_WITH_TIMEOUT(m_tmux->run({QStringLiteral("list-clients"), QStringLiteral("-F"),
                                           QStringLiteral("#{client_session}")}),
                              std::optional<QByteArray>("elsewhere"), 20000);
    QProcess* other = startXterm({QStringLiteral("sleep"), QStringLiteral("600")});
    QVERIFY(other);
    const QByteArrayList clientWindows = windowsOf(client->processId());
    QTRY_VERIFY_WITH_TIMEOUT(
        windowsOf(other->processId())
            .contains(QByteArray::number(activeX11Window(qgetenv("DISPLAY")).value_or(0))),
        20000);

    GoToSession going(qtTimers());
    const std::optional<GoToSessionOutcome> outcome = goTo(going, *session);
    QVERIFY(outcome);
    QVERIFY2(outcome->reached, qPrintable(outcome->location));
    QCOMPARE(outcome->location, QStringLiteral("tmux pane %1 in session work, window 0").arg(m_agentPane));
    QCOMPARE(m_tmux->run({QStringLiteral("list-clients"), QStringLiteral("-F"),
                          QStringLiteral("#{client_session} #{window_name} #{pane_id}")}),
             std::optional<QByteArray>("work agent " + m_agentPane.toUtf8()));
    QTRY_VERIFY_WITH_TIMEOUT(
        clientWindows.contains(QByteArray::number(activeX11Window(qgetenv("DISPLAY")).value_or(0))), 20000);
}

// The agent runs under a shell in an xterm, behind another xterm: the window of its nearest ancestor that
// owns one is activated.
void TestGoToSession::windowOfTheAgentsAncestorIsActivated() {
    if (desktopMissing())
        QSKIP("needs DISPLAY (Xvfb) with openbox, xterm and xdotool (scripts/setup installs them)");
    if (!startWindowManager()) // the display's problem, not what is tested here: said, not passed
        QSKIP("openbox did not come up as the window manager on this display within 20 s");
    const QString pidFile = m_temp->filePath(QStringLiteral("agent.pid"));
    // The shell's child stands for the agent: its parent (the shell) owns no window, the xterm does.
    QProcess* agentTerminal =
        startXterm({QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("sleep 600 & echo $! > \"$1\"; wait"), QStringLiteral("sh"), pidFile});
    QVERIFY(agentTerminal);
    QProcess* other = startXterm({QStringLiteral("sleep"), QStringLiteral("600")});
    QVERIFY(other);
    QTRY_VERIFY_WITH_TIMEOUT(
        windowsOf(other->processId())
            .contains(QByteArray::number(activeX11Window(qgetenv("DISPLAY")).value_or(0))),
        20000);
    const auto agentPid = [&pidFile] {
        QFile file(pidFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
    };
    QTRY_VERIFY(agentPid() > 1);
    AgentSession session;
    session.pid = agentPid();

    GoToSession going(qtTimers());
    const std::optional<GoToSessionOutcome> outcome = goTo(going, session);
    QVERIFY(outcome);
    QVERIFY(outcome->reached);
    QCOMPARE(outcome->location, QStringLiteral("terminal window of pid %1").arg(*session.pid));
    QTRY_VERIFY_WITH_TIMEOUT(
        windowsOf(agentTerminal->processId())
            .contains(QByteArray::number(activeX11Window(qgetenv("DISPLAY")).value_or(0))),
        20000);
}

// Every way that does not apply or fails hands over to the next, and the last word is where the session
// is; no program that is not there, no server that is gone, no display leaves the user without an answer.
void TestGoToSession::locationWhenNoWayReaches_data() {
    using Handles = QList<std::pair<QString, QString>>;
    QTest::addColumn<Handles>("handles");
    QTest::addColumn<int>("pid"); // 0: none
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("cwd");
    QTest::addColumn<QString>("location");
    const auto pane = Handles{{QStringLiteral("TMUX"), QStringLiteral("/nonexistent/tmux-socket,1,0")},
                              {QStringLiteral("TMUX_PANE"), QStringLiteral("%3")}};
    QTest::newRow("nothing known") << Handles{} << 0 << QString() << QStringLiteral("/home/ada/p")
                                   << QStringLiteral(
                                          "a terminal in /home/ada/p (its hooks did not say which)");
    QTest::newRow("tmux server gone")
        << pane << 0 << QString() << QString() << QStringLiteral("tmux pane %3");
    QTest::newRow("kitten missing") << Handles{{QStringLiteral("KITTY_WINDOW_ID"), QStringLiteral("4")},
                                               {QStringLiteral("KITTY_LISTEN_ON"),
                                                QStringLiteral("unix:/nonexistent/kitty")}}
                                    << 0 << QString() << QString() << QStringLiteral("kitty window 4");
    QTest::newRow("wezterm missing") << Handles{{QStringLiteral("WEZTERM_PANE"), QStringLiteral("2")}} << 0
                                     << QString() << QString() << QStringLiteral("WezTerm pane 2");
    QTest::newRow("pid, no display") << Handles{} << int(getpid()) << QString() << QString()
                                     << QStringLiteral("terminal window of pid %1").arg(getpid());
    QTest::newRow("another host, ssh fails")
        << pane << 0 << QStringLiteral("dev") << QString() << QStringLiteral("tmux pane %3 on dev");
    QTest::newRow("another host, no pane: its window ids are of no use here")
        << Handles{{QStringLiteral("WINDOWID"), QStringLiteral("41943054")}} << 0 << QStringLiteral("dev")
        << QStringLiteral("/srv/p")
        << QStringLiteral("a terminal on dev in /srv/p (its hooks did not say which)");
}

void TestGoToSession::locationWhenNoWayReaches() {
    using Handles = QList<std::pair<QString, QString>>;
    QFETCH(Handles, handles);
    QFETCH(int, pid);
    QFETCH(QString, host);
    QFETCH(QString, cwd);
    QFETCH(QString, location);
    AgentSession session;
    for (const auto& [name, value] : handles)
        QVERIFY(session.terminal.set(name, value));
    if (pid != 0)
        session.pid = pid;
    session.origin = host.isEmpty() ? Origin::thisMachine() : Origin::remoteHost(host);
    session.cwd = cwd;
    GoToSessionOptions options;
    options.kitten = m_temp->filePath(QStringLiteral("no-kitten"));
    options.wezterm = m_temp->filePath(QStringLiteral("no-wezterm"));
    options.display.clear();
    options.ssh.program = m_temp->filePath(QStringLiteral("no-ssh"));
    GoToSession going(qtTimers(), options);
    const std::optional<GoToSessionOutcome> outcome = goTo(going, session);
    QVERIFY(outcome);
    QVERIFY(!outcome->reached);
    QCOMPARE(outcome->location, location);
}

// A kitten that never answers is ended once its time is up, and the answer still comes.
void TestGoToSession::aProgramThatHangsIsEndedAfterTheTimeout() {
    const QString hanging = m_temp->filePath(QStringLiteral("kitten"));
    QFile script(hanging);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec sleep 600\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    AgentSession session;
    QVERIFY(session.terminal.set(QStringLiteral("KITTY_WINDOW_ID"), QStringLiteral("4")));
    QVERIFY(session.terminal.set(QStringLiteral("KITTY_LISTEN_ON"), QStringLiteral("unix:@kitty")));
    ManualTimers timers;
    GoToSessionOptions options;
    options.kitten = hanging;
    options.wezterm = m_temp->filePath(QStringLiteral("no-wezterm"));
    options.display.clear();
    options.timeout = std::chrono::seconds(3);
    GoToSession going(timers, options);
    std::optional<GoToSessionOutcome> outcome;
    going.go(session, [&outcome](const GoToSessionOutcome& o) { outcome = o; });
    QTRY_COMPARE(timers.running(), 1); // the kitten started and waits
    timers.advance(std::chrono::milliseconds(2999));
    QCoreApplication::processEvents();
    QVERIFY(!outcome);
    timers.advance(std::chrono::milliseconds(1));
    QTRY_VERIFY(outcome.has_value());
    QVERIFY(!outcome->reached);
    QCOMPARE(outcome->location, QStringLiteral("kitty window 4"));
}

int main(int argc, char** argv) {
    if (const int helped = runListenHelperIfAsked(argc, argv); helped >= 0)
        return helped;
    QCoreApplication app(argc, argv);
    TestGoToSession test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_go_to_session.moc"
