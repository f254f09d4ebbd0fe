// SPDX-License-Identifier: MIT
// Hook latency while the Codex daemon floods Quorrel. The coordinator runs as in the application (bridge,
// store and Codex connection on the services thread); the daemon is the fake app-server of the tests. A
// client thread posts hook events at a fixed rate, one connection each as the hook sender does, and notes
// the time from writing the request to the end of the response. First a quiet phase (the daemon connected
// and idle), then the fault phase: bursts of item notifications of an active thread, sent back to back; a
// frame larger than the 16 MiB limit (the connection is closed and made again); a frame that is not JSON
// (the same). The phases are reported side by side with the process's peak memory.
//
//   bench_codex_burst [--rate=N] [--quiet-seconds=S] [--bursts=N] [--notifications=N]
// Google Benchmark options (scripts/bench passes some) are ignored.

#include "app/app_coordinator.h"
#include "app/app_model.h"
#include "bench_support.h"
#include "codex/fake_codex.h"
#include "model/agent_event.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <thread>
#include <vector>

using namespace quorrel;
using quorrel::bench::monotonicNs;
using quorrel::bench::percentile;
using quorrel::bench::postOnce;
using quorrel::bench::progressEventRequest;
using json = nlohmann::json;

namespace {

struct Options {
    int rate = 500;
    double quietSeconds = 3;
    int bursts = 10;
    int notifications = 10000;
    bool oversized = true; // --no-oversized leaves out the 20 MiB frame
    bool bad = true;       // --no-bad leaves out the frame that is not JSON
};

Options parse(const QStringList& arguments) {
    Options options;
    for (const QString& argument : arguments) {
        if (argument.startsWith(u"--rate="))
            options.rate = std::max(1, argument.mid(7).toInt());
        else if (argument.startsWith(u"--quiet-seconds="))
            options.quietSeconds = std::max(0.5, argument.mid(16).toDouble());
        else if (argument.startsWith(u"--bursts="))
            options.bursts = std::max(1, argument.mid(9).toInt());
        else if (argument.startsWith(u"--notifications="))
            options.notifications = std::max(0, argument.mid(16).toInt());
        else if (argument == u"--no-oversized")
            options.oversized = false;
        else if (argument == u"--no-bad")
            options.bad = false;
    }
    return options;
}

json script(const Options& options) {
    json steps = json::array({{{"do", "thread"}, {"id", "t1"}},
                              {{"do", "turn"}, {"thread", "t1"}},
                              {{"do", "waitSubscribed"}, {"thread", "t1"}},
                              {{"do", "waitSignal"}}});
    for (int burst = 0; burst < options.bursts; ++burst) {
        for (int i = 0; i < options.notifications; ++i) {
            const std::string id = "c" + std::to_string(burst) + "-" + std::to_string(i / 2);
            steps.push_back({{"do", "item"},
                             {"thread", "t1"},
                             {"completed", i % 2 == 1},
                             {"item",
                              {{"type", "commandExecution"},
                               {"id", id},
                               {"command", "/bin/bash -lc 'ls -la'"},
                               {"cwd", "/home/ada/proj"},
                               {"status", i % 2 == 1 ? "completed" : "inProgress"}}}});
        }
        steps.push_back({{"do", "sleep"}, {"ms", 100}});
    }
    // 20 MiB of one text frame: the client stops reading at its 16 MiB limit and closes the connection,
    // then connects again after its first pause (1 s).
    if (options.oversized) {
        const std::string pad(20 << 20, 'x');
        steps.push_back(
            {{"do", "send"},
             {"text", "{\"method\":\"item/agentMessage/delta\",\"params\":{\"delta\":\"" + pad + "\"}}"}});
        steps.push_back({{"do", "sleep"}, {"ms", 2500}});
    }
    if (options.bad) {
        steps.push_back({{"do", "send"}, {"text", "{\"method\": not json"}});
        steps.push_back({{"do", "sleep"}, {"ms", 3500}});
    }
    steps.push_back({{"do", "exit"}});
    return {{"options", json::object()}, {"steps", steps}};
}

double percentileMs(const std::vector<qint64>& nanoseconds, double p) {
    return percentile(nanoseconds, p) / 1e6;
}

// The peak resident memory of this process so far, in MiB.
double peakResidentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Makes the peak count from now: building the daemon's script took far more than Quorrel will.
void resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void report(const char* phase, const std::vector<qint64>& latencies) {
    const auto slow =
        std::count_if(latencies.begin(), latencies.end(), [](qint64 ns) { return ns > 5'000'000; });
    std::printf("%-44s %6zu hooks  p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  over 5 ms: %lld\n", phase,
                latencies.size(), percentileMs(latencies, 0.5), percentileMs(latencies, 0.99),
                percentileMs(latencies, 1.0), qlonglong(slow));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parse(QCoreApplication::arguments().mid(1));

    quorrel::testing::FakeCodex fake(script(options));
    if (!fake.start()) {
        std::fprintf(stderr, "the fake Codex daemon did not start\n");
        return 1;
    }
    // The script (tens of MiB) is on the fake's disk now; hand its memory back before the peak counts.
    ::malloc_trim(0);
    resetPeakResident();

    QTemporaryDir dir;
    AppCoordinatorOptions coordinatorOptions = quorrel::bench::benchCoordinatorOptions(dir);
    const quint16 port = coordinatorOptions.port;
    coordinatorOptions.startCodex = true;
    coordinatorOptions.codexHome = fake.codexHome();

    AppModel model(MascotAssetStore(dir.filePath(QStringLiteral("Mascots"))));
    AppCoordinator coordinator(&model, coordinatorOptions);
    QStringList codexStatuses;
    QObject::connect(&model, &AppModel::codexStatusChanged, &model, [&] {
        if (codexStatuses.isEmpty() || codexStatuses.last() != model.codexStatus())
            codexStatuses.append(model.codexStatus());
    });

    struct Sample {
        qint64 writtenAt = 0;
        qint64 latency = 0;
        bool ok = false;
    };
    std::vector<Sample> samples;
    std::atomic<bool> stopClient{false};
    std::thread client;
    qint64 faultsFrom = 0; // monotonic time the daemon was told to start
    qint64 faultsUntil = 0;
    double peakBeforeFaults = 0;
    double peakAfterFaults = 0; // taken before this program reads the daemon's log, which holds every frame

    coordinator.start(DemoState::off, [&] {
        if (!model.bridgeStatus().startsWith(QStringLiteral("Bridge 127.0.0.1:"))) {
            std::fprintf(stderr, "%s\n", qPrintable(model.bridgeStatus()));
            app.exit(1);
            return;
        }
        QFile tokenFile(coordinatorOptions.supportFolder + QStringLiteral("/bridge.token"));
        tokenFile.open(QIODevice::ReadOnly);
        const QString token = QString::fromLatin1(tokenFile.readAll()).trimmed();
        client = std::thread([&, token] {
            const qint64 interval = 1'000'000'000LL / options.rate;
            const qint64 start = monotonicNs();
            for (int i = 0; !stopClient; ++i) {
                const qint64 due = start + qint64(i) * interval;
                const QByteArray bytes = progressEventRequest(token, i);
                for (qint64 now = monotonicNs(); now < due; now = monotonicNs()) {
                    const qint64 wait = due - now;
                    timespec pause{time_t(wait / 1'000'000'000LL), long(wait % 1'000'000'000LL)};
                    nanosleep(&pause, nullptr);
                }
                Sample sample;
                QByteArray response;
                sample.ok = postOnce(port, bytes, &sample.writtenAt, &response);
                sample.latency = monotonicNs() - sample.writtenAt;
                samples.push_back(sample);
            }
        });
        // The quiet phase ends once the thread is followed and the set time has passed.
        auto* poll = new QTimer(&app);
        QElapsedTimer wall;
        wall.start();
        poll->start(50);
        QObject::connect(poll, &QTimer::timeout, &app, [&, poll, wall]() mutable {
            if (faultsFrom == 0) {
                if (wall.elapsed() < qint64(options.quietSeconds * 1000) ||
                    model.codexStatus() != QStringLiteral("Following Codex sessions"))
                    return;
                peakBeforeFaults = peakResidentMiB();
                faultsFrom = monotonicNs();
                ::kill(pid_t(fake.pid()), SIGUSR1);
                return;
            }
            if (fake.running() && wall.elapsed() < 600'000)
                return;
            faultsUntil = monotonicNs();
            peakAfterFaults = peakResidentMiB();
            poll->stop();
            stopClient = true;
            client.join();
            coordinator.stop([&] { app.quit(); });
        });
    });

    const int status = app.exec();
    if (status != 0)
        return status;

    std::vector<qint64> quiet;
    std::vector<qint64> faults;
    int failed = 0;
    for (const Sample& sample : samples) {
        if (!sample.ok) {
            ++failed;
            continue;
        }
        if (sample.writtenAt < faultsFrom)
            quiet.push_back(sample.latency);
        else if (sample.writtenAt < faultsUntil)
            faults.push_back(sample.latency);
    }
    qlonglong itemsSent = 0;
    for (const json& entry : fake.events("send"))
        if (entry.value("text", std::string()).find("\"item/") != std::string::npos)
            ++itemsSent;

    std::printf(
        "hook POST -> response from the bridge, %d events/s, Codex daemon on the same services thread\n",
        options.rate);
    report("quiet (daemon connected, idle)", quiet);
    report("faults (bursts, oversized frame, bad frame)", faults);
    std::printf(
        "fault phase %.1f s: %lld item notifications sent in %d bursts, then a 20 MiB frame and a bad "
        "frame\n",
        double(faultsUntil - faultsFrom) / 1e9, itemsSent, options.bursts);
    std::printf("failed hook requests: %d\n", failed);
    const QList<json> log = fake.log();
    std::printf("the daemon ended %s; its last log lines:\n",
                fake.events("exit").isEmpty() ? "otherwise than by its script" : "by its script");
    for (qsizetype i = std::max<qsizetype>(0, log.size() - 6); i < log.size(); ++i) {
        json entry = log[i];
        if (entry.contains("text"))
            entry["text"] = entry["text"].get<std::string>().substr(0, 80);
        std::printf("  %s\n", entry.dump().c_str());
    }
    std::printf("peak resident memory: %.1f MiB before the faults, %.1f MiB after\n", peakBeforeFaults,
                peakAfterFaults);
    codexStatuses.removeAll(QString());
    std::printf("Codex status: %s\n", qPrintable(codexStatuses.join(QStringLiteral(" -> "))));
    return failed == 0 ? 0 : 1;
}
