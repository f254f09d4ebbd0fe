// SPDX-License-Identifier: MIT
// The cost of one Claude Code hook event, measured as Claude Code pays it: `sh -c '<script>'` with the event
// on standard input, waited for, against a running `quorrel --headless` on a free loopback port. CPU is the
// user and system time of the whole child (wait4 counts the processes it waited for too); wall time runs from
// fork to the child's exit. Three ways side by side, taking turns so that other work on the machine weighs on
// each alike:
//   sh -c true              the floor: starting a shell at all
//   script + hook sender    the installed script, whose "#!" line names the hook sender copied beside it:
//                           the kernel starts the sender, which reads its arguments from the script
//   script in sh + sender   the same script where the sender's path cannot go on a "#!" line (it holds a
//                           blank): /bin/sh runs the script, which execs the sender
//   script, curl fallback   the same script where no sender was installed (curl posts the event)
//   sender without script   `sh -c 'exec <sender> claude-event ...'`: the sender alone
// HOME and the XDG data folder point into a temporary directory; the real ones are not touched.
//
//   bench_hook_event_cost [--events=N]      (200 per way; Google Benchmark options are ignored)

#include "bridge/installation_token_store.h"
#include "claude/claude_hook_installer.h"
#include "hooks/hook_script.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace quorrel;

namespace {

struct Way {
    const char* name;
    QByteArray command; // for sh -c
    std::vector<double> cpuMs;
    std::vector<double> wallMs;
};

double milliseconds(const timeval& t) {
    return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
}

double monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Runs `sh -c command` with `input` on standard input and nothing on the terminal; false unless it exits 0.
bool runOnce(Way& way, const QByteArray& input) {
    const int fd = ::open(input.constData(), O_RDONLY | O_CLOEXEC);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || null < 0)
        return false;
    const double start = monotonicMs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fd, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl("/bin/sh", "sh", "-c", way.command.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    const bool waited = pid > 0 && ::wait4(pid, &status, 0, &usage) == pid;
    const double end = monotonicMs();
    ::close(fd);
    ::close(null);
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    way.cpuMs.push_back(milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime));
    way.wallMs.push_back(end - start);
    return true;
}

QString minMedianMax(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 / %2 / %3")
        .arg(values.front(), 6, 'f', 2)
        .arg(values[values.size() / 2], 6, 'f', 2)
        .arg(values.back(), 6, 'f', 2);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '))
                                          : QStringLiteral("?");
}

quint16 freePort() {
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray event(const char* session) {
    return QByteArrayLiteral("{\"session_id\":\"") + session +
           QByteArrayLiteral("\",\"hook_event_name\":\"PreToolUse\",\"cwd\":\"/tmp\",\"tool_name\":\"Bash\","
                             "\"tool_input\":{\"command\":\"ls -la\"}}\n");
}

int fail(const char* what) {
    std::fprintf(stderr, "bench_hook_event_cost: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int events = 200;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument.startsWith(QLatin1String("--events=")))
            events = std::max(1, argument.mid(9).toInt());
    }

    QTemporaryDir temp;
    if (!temp.isValid())
        return fail("no temporary directory");
    const QString data = temp.filePath(QStringLiteral("data"));
    const QString support = data + QStringLiteral("/Quorrel");
    const QString home = temp.filePath(QStringLiteral("home"));
    const Result<QString> token =
        InstallationTokenStore(support + QStringLiteral("/bridge.token")).loadOrCreate();
    const quint16 port = freePort();
    if (!token || port == 0)
        return fail("no token or no free port");

    // One installation with the sender, one without (its scripts fall back to curl), same bridge and token.
    ClaudeHookInstaller withSender = ClaudeHookInstaller::forFolders(home, support);
    withSender.setBuiltSender(QStringLiteral(QUORREL_HOOK_SENDER));
    ClaudeHookInstaller withCurl = ClaudeHookInstaller::forFolders(temp.filePath(QStringLiteral("home-curl")),
                                                                   temp.filePath(QStringLiteral("curl")));
    withCurl.setBuiltSender(temp.filePath(QStringLiteral("no-sender")));
    // A folder with a blank in its path, which a "#!" line cannot name: its scripts run under sh. They read
    // the same token file.
    ClaudeHookInstaller withShell = ClaudeHookInstaller::forFolders(temp.filePath(QStringLiteral("home-sh")),
                                                                    temp.filePath(QStringLiteral("sh form")));
    withShell.setBuiltSender(QStringLiteral(QUORREL_HOOK_SENDER));
    withShell.setTokenFilePath(support + QStringLiteral("/bridge.token"));
    if (!withSender.install(token.value(), port) || !withCurl.install(token.value(), port) ||
        !withShell.install(token.value(), port))
        return fail("cannot install the hooks");

    QProcess quorrel;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("QUORREL_PORT"), QString::number(port));
    quorrel.setProcessEnvironment(environment);
    quorrel.start(QStringLiteral(QUORREL_PROGRAM), {QStringLiteral("--headless")});
    bool listening = false;
    for (int attempt = 0; attempt < 200 && !listening; ++attempt) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        listening = probe.waitForConnected(100);
        if (!listening)
            QThread::msleep(50);
    }
    if (!listening)
        return fail("quorrel --headless did not start");

    std::vector<Way> ways{
        {"sh -c true", QByteArrayLiteral("true"), {}, {}},
        {"script + hook sender", HookScript::shellQuote(withSender.scriptPath()).toUtf8(), {}, {}},
        {"script in sh + sender", HookScript::shellQuote(withShell.scriptPath()).toUtf8(), {}, {}},
        {"script, curl fallback", HookScript::shellQuote(withCurl.scriptPath()).toUtf8(), {}, {}},
        {"sender without script",
         QByteArray(QByteArrayLiteral("exec ") +
                    HookScript::shellQuote(withSender.senderCopy().copyPath()).toUtf8() +
                    QByteArrayLiteral(" claude-event ") + QByteArray::number(port) + ' ' +
                    QByteArray::number(qulonglong(::getuid())) + ' ' +
                    HookScript::shellQuote(support + QStringLiteral("/bridge.token")).toUtf8()),
         {},
         {}},
    };

    // Each script must really reach the bridge: one event with a session of its own, looked for in the
    // headless output.
    const char* probes[] = {"", "probe-sender", "probe-sh", "probe-curl", "probe-direct"};
    for (std::size_t i = 1; i < ways.size(); ++i) {
        const QString file = temp.filePath(QStringLiteral("probe.json"));
        Way check{ways[i].name, ways[i].command, {}, {}};
        if (!writeFile(file, event(probes[i])) || !runOnce(check, QFile::encodeName(file)))
            return fail("a hook script failed");
    }
    const QString input = temp.filePath(QStringLiteral("event.json"));
    if (!writeFile(input, event("bench-session")))
        return fail("cannot write the event");
    const QByteArray inputPath = QFile::encodeName(input);

    const QString loadBefore = loadAverage();
    for (int round = 0; round < events; ++round) {
        for (Way& way : ways) {
            if (!runOnce(way, inputPath))
                return fail("a hook run failed");
        }
    }
    const QString loadAfter = loadAverage();

    quorrel.terminate();
    quorrel.waitForFinished(10000);
    const QByteArray output = quorrel.readAllStandardOutput();
    for (std::size_t i = 1; i < ways.size(); ++i) {
        if (!output.contains(probes[i]))
            return fail("an event of a hook script did not reach the bridge");
    }

    std::printf("hook event cost, %d events each; load average %s before, %s after\n", events,
                qPrintable(loadBefore), qPrintable(loadAfter));
    std::printf("%-24s %-28s %-28s\n", "", "CPU ms min / median / max", "wall ms min / median / max");
    for (const Way& way : ways)
        std::printf("%-24s %-28s %-28s\n", way.name, qPrintable(minMedianMax(way.cpuMs)),
                    qPrintable(minMedianMax(way.wallMs)));
    const double floorCpu = median(ways[0].cpuMs);
    const double floorWall = median(ways[0].wallMs);
    for (std::size_t i = 1; i < ways.size(); ++i)
        std::printf("%s / sh -c true (medians): CPU %.2fx, wall %.2fx\n", ways[i].name,
                    median(ways[i].cpuMs) / floorCpu, median(ways[i].wallMs) / floorWall);
    return 0;
}
