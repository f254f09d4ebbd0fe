// SPDX-License-Identifier: MIT
// How long an approval takes from the Codex daemon's request to the card's list on the GUI thread, and from
// the user's submit to the response frame arriving at the daemon; and what a connected but idle Codex
// connection costs (CPU, wake-ups of the services thread).
//
// The controller, the registry and the store run on a services thread, as in the application; this (main)
// thread plays the GUI: it receives the registry's published list (what the application's model is handed),
// notes CLOCK_MONOTONIC for each new request and submits "accept" through a queued call, noting the clock
// again. The fake app-server, run as the per-user daemon, notes CLOCK_MONOTONIC when it sends each request
// and when each response frame reaches it, then sends the next request. The clock is system-wide, so the
// notes compare directly.
//
//   bench_codex_approval [--approvals=N] [--warmup=N] [--idle-seconds=S]

#include "codex/codex_app_server_controller.h"
#include "codex/codex_pending_request_registry.h"
#include "model/agent_session_store.h"

#include "codex/fake_codex.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

using namespace quorrel;
using json = nlohmann::json;

namespace {

qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// CPU time (user + system) this process has used, in clock ticks.
qint64 processTicks() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // After "pid (comm) ": state is field 0, utime field 11, stime field 12.
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// Context switches of one thread of this process: each is a wake-up (or a preemption) of it.
qint64 contextSwitches(qint64 tid) {
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    return total;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

int intArgument(const QStringList& arguments, const QString& name, int fallback) {
    const QString prefix = QStringLiteral("--") + name + QLatin1Char('=');
    for (const QString& argument : arguments)
        if (argument.startsWith(prefix))
            return argument.mid(prefix.size()).toInt();
    return fallback;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int approvals = intArgument(arguments, QStringLiteral("approvals"), 1000);
    const int warmup = intArgument(arguments, QStringLiteral("warmup"), 50);
    const int idleSeconds = intArgument(arguments, QStringLiteral("idle-seconds"), 10);

    json steps = json::array({{{"do", "thread"}, {"id", "t1"}},
                              {{"do", "turn"}, {"thread", "t1"}},
                              {{"do", "waitSubscribed"}, {"thread", "t1"}}});
    const json params = {{"command", "/bin/bash -lc 'make test'"},
                         {"availableDecisions", {"accept", "decline"}},
                         {"cwd", "/home/ada/proj"}};
    for (int i = 0; i < warmup + approvals; ++i) {
        steps.push_back({{"do", "request"},
                         {"thread", "t1"},
                         {"method", "item/commandExecution/requestApproval"},
                         {"params", params}});
        steps.push_back({{"do", "waitResolved"}});
    }
    quorrel::testing::FakeCodex fake({{"options", json::object()}, {"steps", steps}});
    if (!fake.start()) {
        std::fprintf(stderr, "the fake Codex daemon did not start\n");
        return 1;
    }

    QThread services;
    services.setObjectName(QStringLiteral("services"));
    auto* store = new AgentSessionStore();
    auto* registry = new CodexPendingRequestRegistry(CodexPendingRequestRegistry::defaultTimeout, store);
    auto* controller =
        new CodexAppServerController(store, registry, CodexEndpoint::localSocket(fake.socketPath()));
    store->moveToThread(&services);
    registry->moveToThread(&services);
    controller->moveToThread(&services);
    services.start();

    QObject user; // the main thread's receiver, standing in for the GUI
    qint64 servicesThreadID = 0;
    QMetaObject::invokeMethod(controller, [&] {
        controller->start();
        const qint64 tid = gettid();
        QMetaObject::invokeMethod(&user, [&servicesThreadID, tid] { servicesThreadID = tid; });
    });
    if (!waitUntil([&] { return servicesThreadID != 0; }, 30000))
        return 1;

    QHash<qint64, qint64> shownAt;     // request id -> CLOCK_MONOTONIC of its arrival on this thread
    QHash<qint64, qint64> submittedAt; // request id -> CLOCK_MONOTONIC of the submit
    QMetaObject::invokeMethod(registry, [&] {
        registry->subscribe(
            &user,
            [&](const CodexPendingRequestRegistry::Snapshot& pending) {
                for (const CodexPendingRequest& request : pending) {
                    const qint64 id = request.id.numberValue();
                    if (submittedAt.contains(id))
                        continue;
                    const QString key = request.requestID();
                    const QString question = request.questions.value(0).id;
                    shownAt.insert(id, monotonicNs());
                    submittedAt.insert(id, monotonicNs());
                    QMetaObject::invokeMethod(registry, [registry, key, question] {
                        registry->resolve(key, {{question, {QStringLiteral("accept")}}});
                    });
                }
            },
            SnapshotDelivery::newest);
    });

    // Reading the fake's log costs CPU that the measured path shares: only once every request was submitted.
    const int total = warmup + approvals;
    if (!waitUntil([&] { return submittedAt.size() >= total; }, 600000) ||
        !waitUntil([&] { return fake.events("resolved").size() >= total; }, 60000)) {
        std::fprintf(stderr, "only %lld of %d approvals came through\n",
                     qlonglong(fake.events("resolved").size()), total);
        return 1;
    }

    std::vector<double> toCardUs;
    for (const json& entry : fake.events("send")) {
        const json frame = json::parse(entry.value("text", std::string()), nullptr, false);
        if (!frame.is_object() || !frame.contains("method") || !frame.contains("id") ||
            !frame["id"].is_number_integer())
            continue;
        const qint64 id = frame["id"].get<qint64>();
        if (id < warmup || !shownAt.contains(id))
            continue;
        toCardUs.push_back(double(shownAt.value(id) - entry.value("t", qint64(0))) / 1000.0);
    }
    if (!toCardUs.empty()) {
        std::printf("request -> card list on the GUI thread, from the daemon's send (%zu approvals):\n",
                    toCardUs.size());
        std::printf("  median %.1f us   p90 %.1f us   p99 %.1f us   max %.1f us\n", percentile(toCardUs, 0.5),
                    percentile(toCardUs, 0.9), percentile(toCardUs, 0.99),
                    *std::max_element(toCardUs.begin(), toCardUs.end()));
    }

    std::vector<double> latenciesUs;
    for (const json& entry : fake.events("recv")) {
        const json frame = json::parse(entry.value("text", std::string()), nullptr, false);
        if (!frame.is_object() || frame.contains("method") || !frame.contains("id") ||
            !frame["id"].is_number_integer())
            continue;
        const qint64 id = frame["id"].get<qint64>();
        if (id < warmup || !submittedAt.contains(id))
            continue;
        latenciesUs.push_back(double(entry.value("t", qint64(0)) - submittedAt.value(id)) / 1000.0);
    }
    if (latenciesUs.empty()) {
        std::fprintf(stderr, "no responses measured\n");
        return 1;
    }
    std::printf(
        "approval latency, submit -> response frame at the daemon (%zu approvals after %d warm-up):\n",
        latenciesUs.size(), warmup);
    std::printf("  median %.1f us   p90 %.1f us   p99 %.1f us   max %.1f us   (goal: within 5000 us)\n",
                percentile(latenciesUs, 0.5), percentile(latenciesUs, 0.9), percentile(latenciesUs, 0.99),
                *std::max_element(latenciesUs.begin(), latenciesUs.end()));

    if (idleSeconds > 0) {
        runFor(1000); // let the last turn's traffic settle
        const long ticksPerSecond = sysconf(_SC_CLK_TCK);
        const qint64 before = processTicks();
        const qint64 switchesBefore = contextSwitches(servicesThreadID);
        QElapsedTimer wall;
        wall.start();
        runFor(idleSeconds * 1000);
        const qint64 after = processTicks();
        const qint64 switchesAfter = contextSwitches(servicesThreadID);
        const double cpuMs = double(after - before) * 1000.0 / double(ticksPerSecond);
        std::printf("idle CPU of this process with the controller connected: %.0f ms over %.1f s (%.3f%%; "
                    "resolution %.0f ms)\n",
                    cpuMs, double(wall.elapsed()) / 1000.0, 100.0 * cpuMs / double(wall.elapsed()),
                    1000.0 / double(ticksPerSecond));
        if (switchesBefore < 0 || switchesAfter < 0)
            std::printf("wake-ups of the services thread: cannot read /proc/self/task/%lld/status\n",
                        qlonglong(servicesThreadID));
        else
            std::printf("wake-ups of the services thread while idle: %lld over %.1f s (goal: none; %lld "
                        "context switches before)\n",
                        qlonglong(switchesAfter - switchesBefore), double(wall.elapsed()) / 1000.0,
                        qlonglong(switchesBefore));
    }

    bool stopped = false;
    QMetaObject::invokeMethod(controller, [&] {
        controller->stop();
        QMetaObject::invokeMethod(&user, [&stopped] { stopped = true; });
    });
    waitUntil([&] { return stopped; }, 30000);
    QMetaObject::invokeMethod(controller, [controller, registry, store] {
        delete controller;
        delete registry;
        delete store;
    });
    services.quit();
    services.wait();
    return 0;
}
