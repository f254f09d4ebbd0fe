// SPDX-License-Identifier: MIT
// Claude Code liveness, measured in the running coordinator (services thread, model on this thread, Codex and
// notifications left out):
//
// 1. Interrupt latency: a working session's transcript is followed; this thread notes CLOCK_MONOTONIC just
//    before it writes the "[Request interrupted by user]" line and again when AppModel::sessions shows the
//    session idle. p50/p99 over --interrupts rounds.
// 2. Idle cost: --sessions working sessions, their transcripts followed (in 10 folders) and their agents (10
//    child processes, 10 sessions each) watched, then nothing happens for --idle-seconds. Reported: the
//    services thread's context switches (voluntary + involuntary, /proc/self/task/<tid>/status) and CPU time
//    over that stretch, next to the same stretch with no session at all.
//
//   bench_claude_liveness [--interrupts=N] [--sessions=N] [--idle-seconds=S]
// Google Benchmark options (scripts/bench passes some) are ignored.

#include "app/app_coordinator.h"
#include "app/app_model.h"
#include "bench_support.h"
#include "claude/claude_session_liveness.h"
#include "model/agent_session_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

using namespace quorrel;
using quorrel::bench::monotonicNs;

namespace {

// Only the first "--name=" argument counts, and the fallback is used only when none is given. A
// negative value is clamped to 0, and text that is not a number also yields 0 through toInt. For
// example, "--sessions=-5" and "--sessions=abc" both give 0.
int intArgument(const QStringList& arguments, const QString& name, int fallback) {
    const QString prefix = QStringLiteral("--") + name + QLatin1Char('=');
    for (const QString& argument : arguments) {
        if (argument.startsWith(prefix))
            return std::max(0, argument.mid(prefix.size()).toInt());
    }
    return fallback;
}

// Converts the nanosecond percentile to milliseconds, so 2,500,000 ns becomes 2.5 ms.
double percentileMs(const std::vector<qint64>& nanoseconds, double p) {
    return quorrel::bench::percentile(nanoseconds, p) / 1e6;
}

// Runs `work` on the services thread and waits for it.
template <typename F> void onServices(AppCoordinator& coordinator, F work) {
    // BlockingQueuedConnection holds this thread until the lambda has run on the store's thread,
    // which keeps reference captures valid. It must not be called from the services thread itself,
    // where Qt's blocking queued call would deadlock.
    QMetaObject::invokeMethod(coordinator.store(), work, Qt::BlockingQueuedConnection);
}

// Both fields are cumulative since the thread started, so only the difference between two readings
// means anything.
struct ThreadCost {
    qint64 switches = 0;
    double cpuMs = 0;
};

// Each half falls back to 0 when its /proc file cannot be opened. A failed read therefore shows up
// as zero cost rather than as an error.
ThreadCost threadCost(qint64 tid) {
    ThreadCost cost;
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                cost.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Splitting after the last ')' plus the following space keeps a command name that contains
        // spaces or parentheses from shifting the fields. Index 0 is then the state field.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Ticks are converted with the clock rate: at 100 ticks per second, 37 ticks become 370
        // ms.
        if (fields.size() > 12) // utime and stime are fields 14 and 15
            cost.cpuMs = double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000.0 /
                         double(::sysconf(_SC_CLK_TCK));
    }
    return cost;
}

// Each wait is capped by the time left, so the loop ends close to ms. For example, at ms = 500
// with 480 already elapsed, the wait is at most 20 ms.
void runFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(ms - timer.elapsed()));
}

// Builds one JSONL user row whose text is the interrupt marker. The trailing newline makes it a
// complete line for the transcript follower.
QByteArray interruptLine() {
    const nlohmann::json line = {
        {"type", "user"},
        {"isSidechain", false},
        {"message",
         {{"role", "user"}, {"content", {{{"type", "text"}, {"text", "[Request interrupted by user]"}}}}}},
        {"rowSource", "harness"}};
    return QByteArray::fromStdString(line.dump()) + '\n';
}

bool append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Drops the program name so only options are scanned.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const int interrupts = intArgument(arguments, QStringLiteral("interrupts"), 300);
    const int sessionCount = intArgument(arguments, QStringLiteral("sessions"), 100);
    const int idleSeconds = intArgument(arguments, QStringLiteral("idle-seconds"), 10);

    QTemporaryDir dir;
    AppCoordinatorOptions options = quorrel::bench::benchCoordinatorOptions(dir);
    AppModel model{MascotAssetStore(dir.filePath(QStringLiteral("Mascots")))};
    AppCoordinator coordinator(&model, options);
    bool started = false;
    // start is asynchronous: the callback sets the flag, and events are pumped until it has run.
    coordinator.start(DemoState::off, [&] { started = true; });
    while (!started)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ClaudeSessionLiveness* liveness = nullptr;
    qint64 servicesTid = 0;
    // The tid must be taken on the services thread because threadCost reads per-thread counters.
    onServices(coordinator, [&] {
        liveness = coordinator.claudeLiveness();
        servicesTid = qint64(::syscall(SYS_gettid));
    });
    // A null liveness means the bridge did not come up, so the run exits with 1.
    if (!liveness) {
        std::fprintf(stderr, "the bridge did not start: %s\n", qPrintable(model.bridgeStatus()));
        return 1;
    }

    // Ten stand-in agents, each owning a tenth of the sessions.
    std::vector<std::unique_ptr<QProcess>> agents;
    // The long sleep keeps ten live pids for the whole run. They are killed once the measurements
    // are done.
    for (int i = 0; i < 10; ++i) {
        agents.push_back(std::make_unique<QProcess>());
        agents.back()->start(QStringLiteral("/bin/sleep"), {QStringLiteral("3600")});
        agents.back()->waitForStarted();
    }
    // Both steps run in one blocking call: the hook registers the transcript and pid, then
    // workStarted marks the session working.
    auto startWorking = [&](const QString& sessionID, const QString& transcript, qint32 pid) {
        onServices(coordinator, [&] {
            liveness->noteHook({sessionID, pid, transcript});
            coordinator.store()->apply(
                AgentEvent::make(AgentKind::claudeCode, sessionID, AgentEventKind::workStarted));
        });
    };
    // A session missing from the model is reported as ended.
    auto stateOf = [&](const QString& sessionID) {
        for (const AgentSession& session : model.sessions())
            if (session.id == sessionKey(AgentKind::claudeCode, sessionID))
                return session.state;
        return AgentSessionState::ended;
    };
    auto followed = [&] {
        qsizetype count = 0;
        onServices(coordinator, [&] { count = liveness->followedCount(); });
        return count;
    };

    // 1. Interrupt latency.
    const QString latencyFolder = dir.filePath(QStringLiteral("projects/latency"));
    QDir().mkpath(latencyFolder);
    std::vector<qint64> latencies;
    int failures = 0;
    for (int round = 0; round < interrupts; ++round) {
        // Only ten IDs are reused, so round 13 uses latency-3 and its transcript keeps growing
        // across rounds.
        const QString sessionID = QStringLiteral("latency-%1").arg(round % 10);
        const QString transcript = latencyFolder + QLatin1Char('/') + sessionID + QStringLiteral(".jsonl");
        append(transcript, QByteArray());
        startWorking(sessionID, transcript, qint32(agents.front()->processId()));
        QElapsedTimer guard;
        guard.start();
        // Waits up to 5 s for the session to be working and at least one transcript to be
        // followed. On timeout the round still goes ahead.
        while ((stateOf(sessionID) != AgentSessionState::working || followed() < 1) && guard.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // The clock is read before the write, so the write itself counts toward the latency.
        const qint64 writtenAt = monotonicNs();
        append(transcript, interruptLine());
        qint64 seenAt = 0;
        // Only the first sessionsChanged that finds the session idle sets seenAt; later signals
        // are ignored.
        const auto connection = QObject::connect(&model, &AppModel::sessionsChanged, [&] {
            if (!seenAt && stateOf(sessionID) == AgentSessionState::idle)
                seenAt = monotonicNs();
        });
        guard.restart();
        while (!seenAt && guard.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // The lambda captures this round's locals by reference, so it must be disconnected before
        // they go out of scope.
        QObject::disconnect(connection);
        // A round that sees no idle state within 5 s is counted as missed, and any miss makes the
        // exit code 1.
        if (seenAt)
            latencies.push_back(seenAt - writtenAt);
        else
            ++failures;
    }
    std::printf(
        "interrupt line written -> model shows idle: %zu rounds, p50 %.3f ms, p99 %.3f ms, max %.3f ms, "
        "%d missed\n",
        latencies.size(), percentileMs(latencies, 0.5), percentileMs(latencies, 0.99),
        percentileMs(latencies, 1.0), failures);

    // 2. Idle cost, first with nothing followed, then with the working sessions.
    onServices(coordinator, [&] {
        // Ends the ten latency sessions so the baseline really has no Claude session.
        for (int i = 0; i < 10; ++i)
            coordinator.store()->apply(AgentEvent::make(
                AgentKind::claudeCode, QStringLiteral("latency-%1").arg(i), AgentEventKind::sessionEnded));
    });
    // Gives the ending events time to settle before the baseline reading.
    runFor(500);
    // Reports the difference between two readings taken around the idle stretch.
    auto measureIdle = [&](const char* what) {
        const ThreadCost before = threadCost(servicesTid);
        runFor(idleSeconds * 1000);
        const ThreadCost after = threadCost(servicesTid);
        std::printf("idle %d s, %s: services thread %lld context switches, %.0f ms CPU\n", idleSeconds, what,
                    static_cast<long long>(after.switches - before.switches), after.cpuMs - before.cpuMs);
    };
    measureIdle("no Claude session");
    // Sessions are spread by i % 10: for example, i = 23 goes to folder p3 with agent 3, giving
    // ten sessions per folder and per agent at the default of 100.
    for (int i = 0; i < sessionCount; ++i) {
        const QString folder = dir.filePath(QStringLiteral("projects/p%1").arg(i % 10));
        QDir().mkpath(folder);
        const QString sessionID = QStringLiteral("idle-%1").arg(i);
        const QString transcript = folder + QLatin1Char('/') + sessionID + QStringLiteral(".jsonl");
        append(transcript, "{\"type\":\"user\"}\n");
        startWorking(sessionID, transcript, qint32(agents.at(size_t(i % 10))->processId()));
    }
    QElapsedTimer guard;
    guard.start();
    // Waits up to 10 s for every session to be followed. The label reports the actual count either
    // way.
    while (followed() < sessionCount && guard.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    qsizetype folders = 0;
    qsizetype pids = 0;
    // The watch counts are read on the services thread, where the liveness object runs.
    onServices(coordinator, [&] {
        folders = liveness->watchedFolderCount();
        pids = liveness->watchedPidCount();
    });
    runFor(500);
    const QByteArray label = QByteArray::number(followed()) + " working sessions followed (" +
                             QByteArray::number(folders) + " folder watches, " + QByteArray::number(pids) +
                             " agent pids)";
    measureIdle(label.constData());

    // The sleep processes are ended before the coordinator stops.
    for (auto& agent : agents) {
        agent->kill();
        agent->waitForFinished();
    }
    bool stopped = false;
    // stop is asynchronous like start, so events are pumped until its callback sets the flag.
    coordinator.stop([&] { stopped = true; });
    while (!stopped)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return failures == 0 ? 0 : 1;
}
