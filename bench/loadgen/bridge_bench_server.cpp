// SPDX-License-Identifier: MIT
// The bridge alone, for measuring it without the rest of the application: the session store, the Claude
// registry and the loopback server on a services thread, as the application runs them, and nothing else.
//
//   bridge_bench_server TOKEN_FILE PORT      (creates the token file when it is missing; stops on
//   SIGTERM/SIGINT)

#include "agents/hook_router.h"
#include "bridge/installation_token_store.h"
#include "bridge/local_http_server.h"
#include "claude/claude_pending_request_registry.h"
#include "model/agent_session_store.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace quorrel;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bridge_bench_server TOKEN_FILE PORT\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before any thread starts, so every thread inherits it
    QCoreApplication app(argc, argv);

    const Result<QString> token = InstallationTokenStore(QString::fromLocal8Bit(argv[1])).loadOrCreate();
    if (!token) {
        std::fprintf(stderr, "Bridge error: %s\n", qPrintable(token.error().description));
        return 1;
    }
    const quint16 port = quint16(QByteArray(argv[2]).toUInt());

    QThread services;
    services.start();
    auto* store = new AgentSessionStore();
    auto* registry = new ClaudePendingRequestRegistry(store);
    auto* router = new HookRouter(store, registry);
    auto* server = new LocalHTTPServer(router);
    for (QObject* object :
         {static_cast<QObject*>(store), static_cast<QObject*>(registry), static_cast<QObject*>(server)})
        object->moveToThread(&services);

    bool started = false;
    QString failure;
    QMetaObject::invokeMethod(
        server,
        [&] {
            router->setAnswerPermissionRequestsImmediately(true);
            const Result<void> result = server->start(port, token.value());
            started = result.ok();
            if (!started)
                failure = result.error().description;
        },
        Qt::BlockingQueuedConnection);
    if (!started) {
        std::fprintf(stderr, "Bridge error: %s\n", qPrintable(failure));
        services.quit();
        services.wait();
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", unsigned(port));
    std::fflush(stdout);

    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    QSocketNotifier onSignal(signalFd, QSocketNotifier::Read);
    QObject::connect(&onSignal, &QSocketNotifier::activated, &app, [&] { app.quit(); });
    app.exec();

    QMetaObject::invokeMethod(
        server,
        [&] {
            registry->shutdown();
            server->stop();
            delete server;
            delete router;
            delete registry;
            delete store;
        },
        Qt::BlockingQueuedConnection);
    services.quit();
    services.wait();
    ::close(signalFd);
    return 0;
}
