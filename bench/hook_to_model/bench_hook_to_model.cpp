// SPDX-License-Identifier: MIT
// How long a hook event takes from its POST reaching the bridge socket to AppModel::sessions holding the
// change, at a fixed request rate.
//
// The model and the coordinator run on this (GUI) thread, every service on the coordinator's services thread,
// exactly as in the application (Codex left out, notifications dropped). A client thread plays the hook
// scripts: one connection per event, as curl does, at a fixed rate. It notes CLOCK_MONOTONIC just before it
// writes the request; the model's change signal notes it when the session shows the event's title. Each
// event moves one of ten sessions, so every event is a change the model must show.
//
//   bench_hook_to_model [--rate=N] [--seconds=S] [--warmup=N]
// Google Benchmark options (scripts/bench passes some) are ignored.

#include "app/app_coordinator.h"
#include "app/app_model.h"
#include "bench_support.h"
#include "model/agent_event.h"
#include "model/agent_session_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quorrel;
using quorrel::bench::monotonicNs;
using quorrel::bench::postOnce;
using quorrel::bench::progressEventRequest;

namespace {

struct Options {
    int rate = 200;
    double seconds = 10;
    int warmup = 200;
};

Options parse(const QStringList& arguments) {
    Options options;
    for (const QString& argument : arguments) {
        if (argument.startsWith(u"--rate="))
            options.rate = std::max(1, argument.mid(7).toInt());
        else if (argument.startsWith(u"--seconds="))
            options.seconds = std::max(0.1, argument.mid(10).toDouble());
        else if (argument.startsWith(u"--warmup="))
            options.warmup = std::max(0, argument.mid(9).toInt());
    }
    return options;
}

double percentileUs(const std::vector<qint64>& nanoseconds, double p) {
    return quorrel::bench::percentile(nanoseconds, p) / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parse(QCoreApplication::arguments().mid(1));
    const int measured = int(options.rate * options.seconds);
    const int total = options.warmup + measured;

    QTemporaryDir dir;
    AppCoordinatorOptions coordinatorOptions = quorrel::bench::benchCoordinatorOptions(dir);
    const quint16 port = coordinatorOptions.port;

    AppModel model(MascotAssetStore(dir.filePath(QStringLiteral("Mascots"))));
    AppCoordinator coordinator(&model, coordinatorOptions);

    std::vector<qint64> sentAt(size_t(total), 0);
    std::vector<qint64> shownAt(size_t(total), 0);
    // Where the time goes: a second subscriber on the services thread notes when the store published.
    std::vector<qint64> publishedAt(size_t(total), 0);
    QObject storeWatcher;
    storeWatcher.moveToThread(coordinator.servicesThread());
    QMetaObject::invokeMethod(coordinator.store(), [&] {
        coordinator.store()->subscribeChanges(&storeWatcher, [&](const AgentSessionChanges& changes) {
            const qint64 now = monotonicNs();
            for (const AgentSessionChange& change : changes) {
                if (!change.after)
                    continue;
                bool ok = false;
                const int index = change.after->title.mid(1).toInt(&ok);
                if (ok && index >= 0 && index < total && publishedAt[size_t(index)] == 0)
                    publishedAt[size_t(index)] = now;
            }
        });
    });
    std::atomic<int> failures{0};
    std::atomic<bool> clientDone{false};
    int shown = 0;

    QObject::connect(&model, &AppModel::sessionsChanged, &model, [&] {
        const qint64 now = monotonicNs();
        for (const AgentSession& session : model.sessions()) {
            bool ok = false;
            const int index = session.title.mid(1).toInt(&ok);
            if (ok && index >= 0 && index < total && shownAt[size_t(index)] == 0) {
                shownAt[size_t(index)] = now;
                ++shown;
            }
        }
    });

    std::thread client;
    QElapsedTimer wall;
    auto finish = [&] {
        client.join();
        coordinator.stop([&] { app.quit(); });
    };

    coordinator.start(DemoState::off, [&] {
        if (!model.bridgeStatus().startsWith(QStringLiteral("Bridge 127.0.0.1:"))) {
            std::fprintf(stderr, "%s\n", qPrintable(model.bridgeStatus()));
            app.exit(1);
            return;
        }
        QFile tokenFile(coordinatorOptions.supportFolder + QStringLiteral("/bridge.token"));
        tokenFile.open(QIODevice::ReadOnly);
        const QString token = QString::fromLatin1(tokenFile.readAll()).trimmed();
        wall.start();
        client = std::thread([&, token] {
            const qint64 interval = 1'000'000'000LL / options.rate;
            const qint64 start = monotonicNs();
            for (int i = 0; i < total; ++i) {
                const qint64 due = start + qint64(i) * interval;
                const QByteArray bytes = progressEventRequest(token, i);
                for (qint64 now = monotonicNs(); now < due; now = monotonicNs()) {
                    const qint64 wait = due - now;
                    timespec pause{time_t(wait / 1'000'000'000LL), long(wait % 1'000'000'000LL)};
                    nanosleep(&pause, nullptr);
                }
                QByteArray response;
                if (!postOnce(port, bytes, &sentAt[size_t(i)], &response))
                    ++failures;
            }
            clientDone = true;
        });
        auto* poll = new QTimer(&app);
        poll->start(20);
        QObject::connect(poll, &QTimer::timeout, &app, [&, poll] {
            if (clientDone &&
                (shown >= total - failures || wall.elapsed() > qint64(options.seconds * 1000) + 30'000)) {
                poll->stop();
                finish();
            }
        });
    });

    const int status = app.exec();
    if (status != 0)
        return status;

    std::vector<qint64> latencies;
    std::vector<qint64> toStore;
    std::vector<qint64> toModel;
    int missing = 0;
    for (int i = options.warmup; i < total; ++i) {
        if (sentAt[size_t(i)] == 0 || shownAt[size_t(i)] == 0) {
            ++missing;
            continue;
        }
        latencies.push_back(shownAt[size_t(i)] - sentAt[size_t(i)]);
        if (publishedAt[size_t(i)] != 0) {
            toStore.push_back(publishedAt[size_t(i)] - sentAt[size_t(i)]);
            toModel.push_back(shownAt[size_t(i)] - publishedAt[size_t(i)]);
        }
    }
    const double elapsed = double(wall.elapsed()) / 1000.0;
    std::printf("hook POST on the socket -> AppModel::sessions holds the change\n");
    std::printf(
        "rate %d events/s, %d measured (after %d warm-up), %.1f s, %d failed requests, %d never shown\n",
        options.rate, measured, options.warmup, elapsed, int(failures), missing);
    std::printf("latency us: p50 %.0f  p90 %.0f  p99 %.0f  p99.9 %.0f  max %.0f\n",
                percentileUs(latencies, 0.50), percentileUs(latencies, 0.90), percentileUs(latencies, 0.99),
                percentileUs(latencies, 0.999), percentileUs(latencies, 1.0));
    std::printf("  socket -> store published (services thread): p50 %.0f  p99 %.0f  max %.0f\n",
                percentileUs(toStore, 0.50), percentileUs(toStore, 0.99), percentileUs(toStore, 1.0));
    std::printf("  store published -> model (GUI thread):       p50 %.0f  p99 %.0f  max %.0f\n",
                percentileUs(toModel, 0.50), percentileUs(toModel, 0.99), percentileUs(toModel, 1.0));
    return failures == 0 && missing == 0 ? 0 : 1;
}
