// SPDX-License-Identifier: MIT
#include "app_test_support.h"
#include "codex/fake_codex.h"
#include "support/claude_permission_body.h"
#include "support/temporary_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QUORREL_BINARY
#error "QUORREL_BINARY must name the quorrel program"
#endif

using namespace quorrel::testing;
using json = nlohmann::json;

namespace {

// Upper bound in milliseconds for every wait in these tests: the program starting, a line
// appearing in its output, a reply arriving, or the program exiting.
constexpr int waitMs = 15000;

// A Claude Code SessionStart hook event for session s1 in /home/ada/proj. The program reports it
// as session "claudeCode:s1". The restart test also sends a copy with "s1" replaced by "s2".
const QByteArray sessionStartBody =
    R"({"hook_event_name":"SessionStart","session_id":"s1","cwd":"/home/ada/proj","source":"startup"})";

// One `quorrel` process with its own HOME, data folder and port, no display and no session bus.
class Quorrel {
public:
    // `path`: the PATH it runs with; by default one without codex.
    // `codexHome`: where it looks for the Codex daemon; by default inside its temporary home.
    // `standardOutput`: a descriptor to write its output to instead of the pipe this class reads.
    explicit Quorrel(const QString& root, quint16 port, QStringList arguments,
                     const QString& path = QStringLiteral("/usr/bin:/bin"), const QString& codexHome = {},
                     int standardOutput = -1)
        : m_root(root), m_port(port) {
        // The modifier runs in the child after fork and before exec, so dup2 points the child's
        // standard output at the given descriptor. The output then goes there, and this class's
        // reads of standard output find nothing.
        if (standardOutput >= 0)
            m_process.setChildProcessModifier([standardOutput] { ::dup2(standardOutput, STDOUT_FILENO); });
        // Starts from the environment of a temporary home under `root`, so the program's data
        // folder lands inside the test's directory (root/data, as the token path shows).
        QProcessEnvironment env = TemporaryHome(root).environment();
        // An empty codexHome leaves CODEX_HOME as the temporary home's environment gives it.
        if (!codexHome.isEmpty())
            env.insert(QStringLiteral("CODEX_HOME"), codexHome);
        // The program takes its bridge port from QUORREL_PORT, so each instance listens only on
        // the port the test chose.
        env.insert(QStringLiteral("QUORREL_PORT"), QString::number(port));
        env.insert(QStringLiteral("PATH"), path);
        // Dropping DISPLAY, WAYLAND_DISPLAY and the session bus address leaves the program with no
        // display and no bus to join.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_process.setProcessEnvironment(env);
        // start() does not wait; callers wait with waitForStarted, waitForLine or finish.
        m_process.start(QStringLiteral(QUORREL_BINARY), arguments);
    }

    // If a failed check ends a test early, this kills and reaps the child, waiting up to 5 s, so
    // no process keeps holding the port.
    ~Quorrel() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess& process() { return m_process; }

    // Reads what the program printed so far; true once a line satisfies `match`.
    bool waitForLine(const std::function<bool(const QByteArray&)>& match, int ms = waitMs) {
        // qWaitFor calls the lambda repeatedly, processing events between tries, until it returns
        // true or `ms` pass.
        return QTest::qWaitFor(
            [&] {
                // Output accumulates in m_out and is never cleared. Each check therefore sees
                // everything printed since start, and a line matched by an earlier call can match
                // again.
                m_out += m_process.readAllStandardOutput();
                // Splitting on '\n' yields an empty piece after a final newline; those pieces are
                // skipped rather than passed to `match`.
                for (const QByteArray& line : m_out.split('\n'))
                    if (!line.isEmpty() && match(line))
                        return true;
                return false;
            },
            ms);
    }

    // Parses all output read so far, one JSON value per non-empty line, in the order printed.
    QList<json> jsonLines() {
        m_out += m_process.readAllStandardOutput();
        QList<json> lines;
        for (const QByteArray& line : m_out.split('\n')) {
            if (line.isEmpty())
                continue;
            // With exceptions turned off, a line that is not JSON becomes a discarded value
            // instead of throwing, so callers reject it through is_object().
            lines.append(json::parse(line.toStdString(), nullptr, false));
        }
        return lines;
    }

    // The token is the file the program writes in its data folder. It reads as an empty string
    // while the file cannot be opened, for example before the bridge is up.
    QString token() const {
        QFile file(TemporaryHome(m_root).dataHome() + QStringLiteral("/Quorrel/bridge.token"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
    }

    // True once the process has exited within `ms`; exit status and code are then read through
    // process().
    bool finish(int ms = waitMs) {
        return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, ms);
    }

    // Returns the same accumulated buffer as the other readers, so it includes lines already
    // matched by waitForLine.
    QByteArray output() {
        m_out += m_process.readAllStandardOutput();
        return m_out;
    }

private:
    // Root of the temporary home; token() derives the data folder from it.
    QString m_root;
    quint16 m_port;
    QProcess m_process;
    QByteArray m_out;
};

bool isBridgeUp(const json& line, quint16 port) {
    return line.is_object() && line.value("type", "") == "status" &&
           line.value("bridge", "") == "Bridge 127.0.0.1:" + std::to_string(port);
}

} // namespace

// Each slot starts its own quorrel in a fresh temporary directory with a freshly chosen port. The
// Quorrel destructor kills any instance a failed check leaves running.
class TestHeadlessProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // No display: the program runs headless without being asked to.
    void printsJsonLinesAndStopsOnSigterm() {
        QTemporaryDir dir;
        const quint16 port = freePort();
        // No --headless flag: the cleared display variables alone must make it run without a
        // window.
        Quorrel quorrel(dir.path(), port, {QStringLiteral("--json")});
        QVERIFY(quorrel.process().waitForStarted(waitMs));
        QVERIFY(quorrel.waitForLine([&](const QByteArray& line) {
            return isBridgeUp(json::parse(line.toStdString(), nullptr, false), port);
        }));
        QVERIFY(quorrel.waitForLine([](const QByteArray& line) {
            return line.contains("\"codex\":\"Waiting for Codex: start codex in a terminal\"");
        }));
        // The token sits under data/Quorrel in the temporary home and may be readable by its owner
        // only.
        const QString tokenPath = dir.filePath(QStringLiteral("data/Quorrel/bridge.token"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(tokenPath).constData(), &info), 0);
        // Masking with 0777 keeps only the permission bits of st_mode, dropping the file-type
        // bits, so the comparison is exactly 0600.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));

        // The bridge accepts a hook event with 202 when given the token read from the data folder.
        HttpExchange event(port, "POST", "/v1/events", sessionStartBody, quorrel.token());
        QVERIFY(event.waitForResponse());
        QCOMPARE(event.status(), 202);
        QVERIFY(quorrel.waitForLine([](const QByteArray& line) {
            const json object = json::parse(line.toStdString(), nullptr, false);
            // The session line repeats the id "claudeCode:s1" at the top level and inside
            // "session", carries the cwd from the event, and has an updatedAt field.
            return object.is_object() && object.value("type", "") == "session" &&
                   object.value("id", "") == "claudeCode:s1" && object["session"].is_object() &&
                   object["session"].value("id", "") == "claudeCode:s1" &&
                   object["session"].value("cwd", "") == "/home/ada/proj" &&
                   object["session"].contains("updatedAt");
        }));

        // A prompt is held as on the desktop (Claude Code's own dialog shows beside it), and the session
        // reads as needing input meanwhile.
        HttpExchange permission(port, "POST", "/v1/claude/permission-request",
                                claudePermissionBody(QStringLiteral("s1")), quorrel.token());
        // A held permission request gets no reply. Once the session reads needsInput, its
        // connection must still be open.
        QVERIFY(quorrel.waitForLine([](const QByteArray& line) {
            const json object = json::parse(line.toStdString(), nullptr, false);
            return object.is_object() && object.value("type", "") == "session" &&
                   object["session"].is_object() && object["session"].value("state", "") == "needsInput";
        }));
        QVERIFY(permission.isConnected());

        // A hook that is still sending its request when the signal comes.
        HttpExchange partial(port, "POST", "/v1/events", QByteArray(), quorrel.token());
        // Waits only for the connection, not for a reply, so the signal lands while this request
        // is still open.
        QVERIFY(QTest::qWaitFor([&] { return partial.isConnected(); }, waitMs));

        ::kill(pid_t(quorrel.process().processId()), SIGTERM);
        // SIGTERM must end in a normal exit with code 0, not in death by the signal.
        QVERIFY(quorrel.finish());
        QCOMPARE(quorrel.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(quorrel.process().exitCode(), 0);
        QVERIFY(partial.waitForResponse()); // its connection was closed, not left hanging
        // Quitting hands every held prompt back to the agent's terminal.
        QVERIFY(permission.waitForResponse());
        // The held prompt is answered with status 200 and an empty JSON object, as the comment
        // above describes.
        QCOMPARE(permission.status(), 200);
        QCOMPARE(permission.body(), QByteArray("{}"));
        // After exit, the bridge port must be released.
        QVERIFY(portIsFree(port));

        // Every line is one JSON object with a type.
        for (const json& line : quorrel.jsonLines()) {
            // Lines that failed to parse are discarded values, so is_object() fails on any line
            // that is not JSON.
            QVERIFY(line.is_object());
            QVERIFY(line.contains("type"));
        }
    }

    // After a restart, a session whose agent still runs shows at once in its last known state, marked as not
    // heard from since the restart until it speaks; one whose agent has exited meanwhile does not. The prompt
    // that was waiting is no request any more (its hook's connection ended with the Quorrel that held it);
    // Claude Code's own dialog still asks, so the session still needs input.
    void sessionsOfRunningAgentsComeBackAfterARestart() {
        QTemporaryDir dir;
        const quint16 port = freePort();
        // Two sleeping processes whose pids are sent as the agents' pids. `agent` stays alive
        // across the restart; `gone` is killed while no Quorrel runs.
        QProcess agent;
        QProcess gone;
        for (QProcess* process : {&agent, &gone}) {
            process->start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
            QVERIFY(process->waitForStarted());
        }
        // Header telling the bridge which process the hook came from, e.g. "X-Quorrel-Agent-Pid:
        // 4242\r\n".
        const auto pidHeader = [](const QProcess& process) -> QByteArray {
            return "X-Quorrel-Agent-Pid: " + QByteArray::number(process.processId()) + "\r\n";
        };
        // Sends one hook event with that pid header and is true only if the reply arrives with
        // status 202.
        const auto post = [&](const QString& token, const QByteArray& body, const QProcess& process) {
            HttpExchange event(port, "POST", "/v1/events", body, token, pidHeader(process));
            return event.waitForResponse() && event.status() == 202;
        };
        // Yields the "session" member of a session line with the given id, or a null json
        // otherwise, so callers test is_object().
        const auto sessionLine = [](const QByteArray& line, const char* id) {
            const json object = json::parse(line.toStdString(), nullptr, false);
            return object.is_object() && object.value("type", "") == "session" && object.value("id", "") == id
                       ? object["session"]
                       : json();
        };
        // A UserPromptSubmit for s1. It is sent once before the restart and again after it, where
        // it counts as the agent speaking.
        const QByteArray prompt =
            R"({"hook_event_name":"UserPromptSubmit","session_id":"s1","cwd":"/home/ada/proj","prompt":"go"})";
        {
            // The inner scope destroys the first instance and its held permission exchange before
            // the second instance starts on the same port and directory.
            Quorrel first(dir.path(), port, {QStringLiteral("--json")});
            QVERIFY(first.waitForLine([&](const QByteArray& line) {
                return isBridgeUp(json::parse(line.toStdString(), nullptr, false), port);
            }));
            QVERIFY(post(first.token(), sessionStartBody, agent));
            QVERIFY(post(first.token(), prompt, agent));
            QByteArray other = sessionStartBody;
            other.replace("\"s1\"", "\"s2\"");
            // s2 is reported under `gone`'s pid, s1 under `agent`'s.
            QVERIFY(post(first.token(), other, gone));
            HttpExchange permission(port, "POST", "/v1/claude/permission-request",
                                    claudePermissionBody(QStringLiteral("s1")), first.token(),
                                    pidHeader(agent));
            // Waiting for needsInput makes sure the permission request is being held when the
            // signal comes.
            QVERIFY(first.waitForLine([&](const QByteArray& line) {
                const json session = sessionLine(line, "claudeCode:s1");
                return session.is_object() && session.value("state", "") == "needsInput";
            }));
            ::kill(pid_t(first.process().processId()), SIGTERM);
            QVERIFY(first.finish());
            // The stop must answer the held prompt, so this exchange ends before the scope closes.
            QVERIFY(permission.waitForResponse());
        }
        // Killing `gone` before the restart means the second instance finds that agent has exited.
        gone.kill();
        QVERIFY(gone.waitForFinished());

        // Same directory, so the second instance reads what the first one left in its data folder.
        Quorrel second(dir.path(), port, {QStringLiteral("--json")});
        QVERIFY(second.waitForLine([&](const QByteArray& line) {
            const json session = sessionLine(line, "claudeCode:s1");
            // A string restoredAt marks a session restored but not heard from since. The pid must
            // match `agent`. Empty questions show the held request did not survive the restart.
            return session.is_object() && session.value("state", "") == "needsInput" &&
                   session["restoredAt"].is_string() && session.value("pid", 0) == agent.processId() &&
                   session.value("cwd", "") == "/home/ada/proj" && session["questions"].empty();
        }));
        // The restored session line may come before the bridge status line; both must appear.
        QVERIFY(second.waitForLine([&](const QByteArray& line) {
            return isBridgeUp(json::parse(line.toStdString(), nullptr, false), port);
        }));
        // Checked over all output so far: s2 never appears, and no line has type "request".
        for (const json& line : second.jsonLines()) {
            QVERIFY(line.value("id", "") != "claudeCode:s2");
            QVERIFY(line.value("type", "") != "request");
        }
        // It speaks: plain working again.
        QVERIFY(post(second.token(), prompt, agent));
        // Once the agent speaks, the state is working and restoredAt is null again.
        QVERIFY(second.waitForLine([&](const QByteArray& line) {
            const json session = sessionLine(line, "claudeCode:s1");
            return session.is_object() && session.value("state", "") == "working" &&
                   session["restoredAt"].is_null();
        }));
        agent.kill();
        QVERIFY(agent.waitForFinished());
        // When the agent's process ends, the program prints a line for claudeCode:s1 whose
        // "session" is null.
        QVERIFY(second.waitForLine([&](const QByteArray& line) {
            const json object = json::parse(line.toStdString(), nullptr, false);
            return object.is_object() && object.value("id", "") == "claudeCode:s1" &&
                   object["session"].is_null();
        }));
    }

    // Without a display no Qt plugin is loaded, TLS included: the Codex daemon is joined over its Unix-domain
    // socket and nothing is said about a missing TLS backend.
    void joinsTheCodexDaemonWithoutTls() {
        // The fake daemon is scripted with empty options and two steps: a thread with id t1, then
        // waitResolved.
        FakeCodex fake({{"options", json::object()},
                        {"steps", {{{"do", "thread"}, {"id", "t1"}}, {{"do", "waitResolved"}}}}});
        QVERIFY(fake.valid());
        QVERIFY(fake.start());
        QTemporaryDir dir;
        const quint16 port = freePort();
        // Uses the test's own PATH together with the fake's CODEX_HOME, so the program finds the
        // daemon.
        Quorrel quorrel(dir.path(), port, {QStringLiteral("--json")}, qEnvironmentVariable("PATH"),
                        fake.codexHome());
        QVERIFY(quorrel.waitForLine([](const QByteArray& line) {
            const json object = json::parse(line.toStdString(), nullptr, false);
            return object.is_object() && object.value("type", "") == "status" &&
                   object.value("codex", "") == "Following Codex sessions";
        }));
        // The fake's thread t1 must show up as an id "codex:t1" in the output.
        QVERIFY(quorrel.waitForLine([](const QByteArray& line) { return line.contains("\"codex:t1\""); }));
        // /proc/<pid>/maps lists the files mapped into the running process, shared libraries
        // included. Neither libssl nor libcrypto.so may be among them.
        const QString maps = QStringLiteral("/proc/%1/maps").arg(quorrel.process().processId());
        QFile mapped(maps);
        QVERIFY(mapped.open(QIODevice::ReadOnly));
        const QByteArray libraries = mapped.readAll();
        QVERIFY2(!libraries.contains("libssl") && !libraries.contains("libcrypto.so"), "OpenSSL was loaded");

        ::kill(pid_t(quorrel.process().processId()), SIGTERM);
        QVERIFY(quorrel.finish());
        QCOMPARE(quorrel.process().exitCode(), 0);
        // Standard error must be empty, so no warning about a missing TLS backend was printed.
        const QByteArray errors = quorrel.process().readAllStandardError();
        QVERIFY2(errors.isEmpty(), errors.constData());
        QVERIFY(fake.running()); // quitting leaves the daemon alone
    }

    // One row per signal: SIGINT and SIGHUP. The other tests send SIGTERM.
    void stopsInOrderOnEachSignal_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void stopsInOrderOnEachSignal() {
        QFETCH(int, signalNumber);
        QTemporaryDir dir;
        const quint16 port = freePort();
        // The demo question waits in the registry until the stop answers it.
        Quorrel quorrel(
            dir.path(), port,
            {QStringLiteral("--headless"), QStringLiteral("--demo-state"), QStringLiteral("needsInput")});
        // Waiting for the request line makes sure the question is held when the signal arrives.
        QVERIFY(
            quorrel.waitForLine([](const QByteArray& line) { return line.startsWith("request demo:q"); }));
        ::kill(pid_t(quorrel.process().processId()), signalNumber);
        QVERIFY(quorrel.finish());
        QCOMPARE(quorrel.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(quorrel.process().exitCode(), 0);
        // The demo session line must appear among the output printed before the program stopped.
        QVERIFY(
            quorrel.output().contains("session claudeCode:demo needsInput \"Demo session\" in /tmp/demo"));
        // Demo mode creates nothing.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("data/Quorrel"))));
    }

    // A reader that stops reading fills the output pipe; the program must still stop on SIGTERM.
    void stopsOnSigtermWhileNobodyReadsItsOutput() {
        // output[1] becomes the child's standard output through dup2, and output[0] stays with the
        // test, which never reads it. O_CLOEXEC does not carry over to the dup2 copy, so the
        // child's stdout survives exec.
        int output[2];
        QCOMPARE(::pipe2(output, O_CLOEXEC), 0);
        QTemporaryDir dir;
        const quint16 port = freePort();
        Quorrel quorrel(dir.path(), port, {QStringLiteral("--json")}, QStringLiteral("/usr/bin:/bin"), {},
                        output[1]);
        ::close(output[1]);
        // Polls the token-free /healthz, giving each try 1 s, until it answers 200, since no
        // output can be read here to learn when the bridge is up.
        QVERIFY(QTest::qWaitFor(
            [&] {
                HttpExchange health(port, "GET", "/healthz", {});
                return health.waitForResponse(1000) && health.status() == 200;
            },
            waitMs));
        // Sessions with long folders: far more output than the pipe (64 KiB) holds.
        const QByteArray folder = "/home/ada/" + QByteArray(1000, 'f');
        for (int i = 0; i < 200; ++i) {
            const QByteArray body = "{\"hook_event_name\":\"SessionStart\",\"session_id\":\"s" +
                                    QByteArray::number(i) + "\",\"cwd\":\"" + folder +
                                    "\",\"source\":\"startup\"}";
            HttpExchange event(port, "POST", "/v1/events", body, quorrel.token());
            QVERIFY(event.waitForResponse());
            QCOMPARE(event.status(), 202);
        }
        // FIONREAD gives the bytes waiting unread in the pipe. Reaching 32 KiB shows the output is
        // backing up before SIGTERM is sent.
        int pipeBytes = 0;
        QVERIFY(QTest::qWaitFor(
            [&] { return ::ioctl(output[0], FIONREAD, &pipeBytes) == 0 && pipeBytes >= 32 * 1024; }, waitMs));

        ::kill(pid_t(quorrel.process().processId()), SIGTERM);
        QVERIFY(quorrel.finish());
        QCOMPARE(quorrel.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(quorrel.process().exitCode(), 0);
        ::close(output[0]);
    }

    // A port already held by something that is not Quorrel keeps the bridge from starting, and the
    // program must exit with code 1.
    void bridgeThatCannotStartExitsWithOne() {
        QTemporaryDir dir;
        QTcpServer squatter; // not a Quorrel: it never answers /healthz
        // Port 0 lets the system choose a free port, read back with serverPort().
        QVERIFY(squatter.listen(QHostAddress(QHostAddress::LocalHost), 0));
        Quorrel quorrel(dir.path(), squatter.serverPort(), {QStringLiteral("--headless")});
        QVERIFY(quorrel.finish());
        QCOMPARE(quorrel.process().exitCode(), 1);
        const QByteArray errors = quorrel.process().readAllStandardError();
        QVERIFY2(errors.startsWith("Bridge error: "), errors.constData());
        // The message must have text after the "Bridge error: " prefix.
        QVERIFY(errors.trimmed().size() > QByteArray("Bridge error: ").size());
        // Once: on standard error only.
        QCOMPARE(errors.count("Bridge error: "), 1);
        // The error must not be repeated on standard output.
        QVERIFY2(!quorrel.output().contains("Bridge error"), quorrel.output().constData());
    }

    // A command line it does not understand starts nothing: the usage on standard error, exit status 2.
    void unknownWordsPrintTheUsageAndExitTwo_data() {
        // `complaint` is only a prefix that standard error must start with.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("complaint");
        QTest::newRow("a command that does not exist")
            << QStringList{QStringLiteral("daemon"), QStringLiteral("start")}
            << QStringLiteral("quorrel: unknown command \"daemon\"");
        QTest::newRow("an option that does not exist")
            << QStringList{QStringLiteral("--headless"), QStringLiteral("--jsn")}
            << QStringLiteral("quorrel: unknown option \"--jsn\"");
        QTest::newRow("a word after the options")
            << QStringList{QStringLiteral("--json"), QStringLiteral("now")}
            << QStringLiteral("quorrel: unknown command \"now\"");
        // Only the start of the list of valid states is compared.
        QTest::newRow("a demo state that does not exist")
            << QStringList{QStringLiteral("--demo-state"), QStringLiteral("asleep")}
            << QStringLiteral("quorrel: --demo-state needs one of idle, ");
        QTest::newRow("a demo state missing") << QStringList{QStringLiteral("--demo-state")}
                                              << QStringLiteral("quorrel: --demo-state needs one of ");
        QTest::newRow("a hooks action that does not exist")
            << QStringList{QStringLiteral("hooks"), QStringLiteral("reinstall")}
            << QStringLiteral("usage: quorrel hooks");
    }

    // Each row must give exit code 2, nothing on standard output, and standard error starting with
    // the complaint. "sage: quorrel" matches both "usage:" and "Usage:".
    void unknownWordsPrintTheUsageAndExitTwo() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, complaint);
        QTemporaryDir dir;
        Quorrel quorrel(dir.path(), freePort(), arguments);
        QVERIFY(quorrel.finish());
        QCOMPARE(quorrel.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(quorrel.process().exitCode(), 2);
        const QString errors = QString::fromUtf8(quorrel.process().readAllStandardError());
        QVERIFY2(errors.startsWith(complaint), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("sage: quorrel")), qPrintable(errors));
        QCOMPARE(quorrel.output(), QByteArray());
        // Nothing started: no bridge token was made.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("data/Quorrel/bridge.token"))));
    }

    // --help names every command and option there is.
    void helpListsEveryCommand() {
        // --help prints the usage on standard output, exits 0 and starts nothing.
        QTemporaryDir dir;
        Quorrel quorrel(dir.path(), freePort(), {QStringLiteral("--help")});
        QVERIFY(quorrel.finish());
        QCOMPARE(quorrel.process().exitCode(), 0);
        const QByteArray usage = quorrel.output();
        // Each word is checked on its own, and a failure message names the word that is missing.
        for (const char* word : {"--headless", "--json", "--demo-state", "--version", "--help",
                                 "hooks status", "hooks install", "hooks uninstall", "approvalMcp"})
            QVERIFY2(usage.contains(word), word);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("data/Quorrel/bridge.token"))));
    }

    // Two separate homes share one port. The second instance finds the first on it, prints
    // "Quorrel is already running", exits 0 and writes no token in its own home.
    void secondInstanceStepsAside() {
        QTemporaryDir first;
        QTemporaryDir second;
        const quint16 port = freePort();
        Quorrel running(first.path(), port, {QStringLiteral("--headless")});
        QVERIFY(running.waitForLine(
            [&](const QByteArray& line) { return line == "Bridge 127.0.0.1:" + QByteArray::number(port); }));
        Quorrel another(second.path(), port, {QStringLiteral("--headless")});
        QVERIFY(another.finish());
        QCOMPARE(another.process().exitCode(), 0);
        QCOMPARE(another.output().trimmed(), QByteArray("Quorrel is already running"));
        QVERIFY(!QFileInfo::exists(second.filePath(QStringLiteral("data/Quorrel/bridge.token"))));
        ::kill(pid_t(running.process().processId()), SIGTERM);
        QVERIFY(running.finish());
        QCOMPARE(running.process().exitCode(), 0);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, with no GUI, and runs every private slot as a
// test.
QTEST_GUILESS_MAIN(TestHeadlessProcess)
#include "test_headless_process.moc"
