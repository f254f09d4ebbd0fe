// SPDX-License-Identifier: MIT
// What a flood of events over many sessions costs in memory and in the time a hook waits.
//
//   bench_session_flood [--events=N] [--sessions=S] [--display-delay-ms=D]
//     The store on a services thread as in the application, with a display subscriber on this thread that
//     takes D ms per snapshot (a busy GUI thread) and the notification coordinator following every change.
//     N events (1,000,000) over S sessions (10,000) are applied on the services thread in turns of 1,000,
//     so that the queued deliveries run in between as they would between hook posts. Reports the peak
//     resident memory, the time each apply() took (p50/p99/max), the snapshots the display got and the
//     changes the notification coordinator got.
//
//   bench_session_flood --headless [--posts=N] [--sessions=S]
//     Starts `quorrel --headless --json` on a free port with its standard output on a pipe that nobody reads,
//     and posts N events (100,000) over S sessions (10,000) to its bridge, one connection each as the hook
//     scripts make them. Reports each post's round trip (p50/p99/max) and the process's resident memory
//     after every tenth of the posts.
// Google Benchmark options (scripts/bench passes some) are ignored.

#include "app/agent_notification_coordinator.h"
#include "bench_support.h"
#include "model/agent_event.h"
#include "model/agent_session_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quorrel;
using quorrel::bench::eventPostRequest;
using quorrel::bench::monotonicNs;
using quorrel::bench::NoNotifications;
using quorrel::bench::postOnce;

namespace {

struct Options {
    bool headless = false;
    qint64 events = 1'000'000;
    qint64 posts = 100'000;
    int sessions = 10'000;
    int displayDelayMs = 20;
};

Options parse(const QStringList& arguments) {
    Options options;
    for (const QString& argument : arguments) {
        const QString value = argument.section(QLatin1Char('='), 1);
        if (argument == u"--headless")
            options.headless = true;
        else if (argument.startsWith(u"--events="))
            options.events = std::max<qint64>(1, value.toLongLong());
        else if (argument.startsWith(u"--posts="))
            options.posts = std::max<qint64>(1, value.toLongLong());
        else if (argument.startsWith(u"--sessions="))
            options.sessions = std::max(1, value.toInt());
        else if (argument.startsWith(u"--display-delay-ms="))
            options.displayDelayMs = std::max(0, value.toInt());
    }
    return options;
}

double percentileUs(const std::vector<qint64>& nanoseconds, double p) {
    return quorrel::bench::percentile(nanoseconds, p) / 1000.0;
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// VmRSS of a process in kB, from /proc; -1 when it cannot be read.
long rssKb(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// The i-th event: each session goes round working, progress, a question, stopped.
AgentEvent floodEvent(qint64 i, int sessions, const QDateTime& start) {
    static constexpr AgentEventKind cycle[] = {AgentEventKind::workStarted, AgentEventKind::workProgressed,
                                               AgentEventKind::inputRequested, AgentEventKind::workStopped};
    const int session = int(i % sessions);
    const AgentEventKind kind = cycle[(i / sessions) % 4];
    AgentEvent event = AgentEvent::make(AgentKind::claudeCode, QStringLiteral("flood-%1").arg(session), kind);
    event.occurredAt = start.addMSecs(i);
    event.title = QStringLiteral("e%1").arg(i);
    if (kind == AgentEventKind::inputRequested)
        event.question =
            AgentQuestion{QStringLiteral("q%1").arg(i), QStringLiteral("Go on?"), {}, true, false};
    return event;
}

int runStore(const Options& options) {
    QThread services;
    services.start();
    auto* store = new AgentSessionStore;
    store->moveToThread(&services);
    auto* notifications = new AgentNotificationCoordinator(std::make_unique<NoNotifications>());
    notifications->moveToThread(&services);

    QObject display;
    qint64 snapshotsShown = 0;
    QList<AgentSession> shown;
    qint64 changesSeen = 0; // services thread
    std::vector<qint64> applyNs;
    applyNs.reserve(size_t(options.events));
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    bool done = false;

    QMetaObject::invokeMethod(
        store,
        [&] {
            store->subscribeChanges(notifications, [&](const AgentSessionChanges& changes) {
                changesSeen += changes.size();
                notifications->consume(changes);
            });
            store->subscribe(
                &display,
                [&](const AgentSessionStore::Snapshot& sessions) {
                    shown = sessions; // what the model keeps
                    ++snapshotsShown;
                    if (options.displayDelayMs > 0)
                        QThread::msleep(ulong(options.displayDelayMs));
                },
                SnapshotDelivery::newest);
        },
        Qt::BlockingQueuedConnection);

    const qint64 began = monotonicNs();
    qint64 next = 0;
    std::function<void()> step = [&] {
        const qint64 end = std::min(options.events, next + 1000);
        for (; next < end; ++next) {
            const AgentEvent event = floodEvent(next, options.sessions, start);
            const qint64 before = monotonicNs();
            store->apply(event);
            applyNs.push_back(monotonicNs() - before);
        }
        if (next < options.events)
            QMetaObject::invokeMethod(store, step, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(
                qApp, [&] { done = true; }, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(store, step, Qt::QueuedConnection);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = double(monotonicNs() - began) / 1e9;
    // The last snapshot reaches the display once the one before is taken.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    QMetaObject::invokeMethod(
        store,
        [&] {
            delete store;
            delete notifications;
        },
        Qt::BlockingQueuedConnection);
    services.quit();
    services.wait();

    std::printf("%lld events over %d sessions applied in %.1f s; display takes %d ms per snapshot\n",
                static_cast<long long>(options.events), options.sessions, seconds, options.displayDelayMs);
    std::printf("apply() on the services thread, us: p50 %.1f  p99 %.1f  max %.0f\n",
                percentileUs(applyNs, 0.5), percentileUs(applyNs, 0.99), percentileUs(applyNs, 1.0));
    std::printf("display got %lld snapshots (last holds %lld sessions); notifications saw %lld changes\n",
                static_cast<long long>(snapshotsShown), static_cast<long long>(shown.size()),
                static_cast<long long>(changesSeen));
    std::printf("peak resident memory %.1f MB\n", double(peakRssKb()) / 1024.0);
    return 0;
}

// One POST on its own connection, read to the end; false on any failure.
bool post(quint16 port, const QByteArray& request) {
    qint64 writtenAt = 0;
    QByteArray response;
    return postOnce(port, request, &writtenAt, &response);
}

int runHeadless(const Options& options) {
    QTemporaryDir dir;
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
        port = probe.serverPort();
    }
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString data = dir.filePath(QStringLiteral("data"));
    for (const QString& folder :
         {home, data, dir.filePath(QStringLiteral("config")), dir.filePath(QStringLiteral("runtime")),
          dir.filePath(QStringLiteral("codex"))})
        QDir().mkpath(folder);
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The child's environment, made before the fork: the child only execs.
    std::vector<QByteArray> environment{
        "HOME=" + QFile::encodeName(home),
        "XDG_DATA_HOME=" + QFile::encodeName(data),
        "XDG_CONFIG_HOME=" + QFile::encodeName(dir.filePath(QStringLiteral("config"))),
        "XDG_RUNTIME_DIR=" + QFile::encodeName(dir.filePath(QStringLiteral("runtime"))),
        "CODEX_HOME=" + QFile::encodeName(dir.filePath(QStringLiteral("codex"))),
        "QUORREL_PORT=" + QByteArray::number(port),
        "PATH=" + qgetenv("PATH"),
    };
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char program[] = QUORREL_PROGRAM;
    char headless[] = "--headless";
    char json[] = "--json";
    char* argv[] = {program, headless, json, nullptr};

    int out[2];
    if (::pipe(out) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execve(program, argv, envp.data());
        ::_exit(127);
    }
    ::close(out[1]); // out[0] stays open and is never read

    // The bridge is up once its token exists and a request is answered.
    QFile tokenFile(data + QStringLiteral("/Quorrel/bridge.token"));
    QString token;
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < 200 && token.isEmpty(); ++i) {
        QThread::msleep(50);
        if (tokenFile.open(QIODevice::ReadOnly)) {
            token = QString::fromLatin1(tokenFile.readAll()).trimmed();
            tokenFile.close();
        }
    }
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        up = !token.isEmpty() &&
             post(port, eventPostRequest(token, floodEvent(-1 - i, options.sessions, start.addSecs(-10))));
        if (!up)
            QThread::msleep(50);
    }
    if (!up) {
        std::fprintf(stderr, "quorrel --headless did not come up\n");
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return 1;
    }

    std::printf("quorrel --headless --json, stdout on a pipe nobody reads; %lld posts over %d sessions\n",
                static_cast<long long>(options.posts), options.sessions);
    std::printf("resident memory before the posts: %.1f MB\n", double(rssKb(child)) / 1024.0);
    std::vector<qint64> roundTrips;
    roundTrips.reserve(size_t(options.posts));
    qint64 failures = 0;
    const qint64 tenth = std::max<qint64>(1, options.posts / 10);
    for (qint64 i = 0; i < options.posts; ++i) {
        const QByteArray request = eventPostRequest(token, floodEvent(i, options.sessions, start));
        const qint64 before = monotonicNs();
        if (!post(port, request))
            ++failures;
        roundTrips.push_back(monotonicNs() - before);
        if ((i + 1) % tenth == 0)
            std::printf("  after %lld posts: %.1f MB\n", static_cast<long long>(i + 1),
                        double(rssKb(child)) / 1024.0);
    }
    std::printf("post round trip, us: p50 %.0f  p99 %.0f  max %.0f; %lld failed\n",
                percentileUs(roundTrips, 0.5), percentileUs(roundTrips, 0.99), percentileUs(roundTrips, 1.0),
                static_cast<long long>(failures));

    // A stop while the reader is still away; then the pipe is drained so that nothing holds it up.
    ::kill(child, SIGTERM);
    std::thread drain([fd = out[0]] {
        char buffer[65536];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    int status = 0;
    ::waitpid(child, &status, 0);
    drain.join();
    ::close(out[0]);
    std::printf("exit status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parse(QCoreApplication::arguments().mid(1));
    return options.headless ? runHeadless(options) : runStore(options);
}
