// SPDX-License-Identifier: MIT
// The remote host of `scripts/e2e remote`: a real OpenSSH server on 127.0.0.1 with its own throw-away account
// (run as root) or the caller's account with a separate home, as the remote-host tests use it. Prints
//
//   ready <ssh_config for ssh -F> <host alias> <remote home> <remote user>
//
// once the server accepts logins, and stops it (removing the throw-away account) when standard input ends.

#include "support/loopback_sshd.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>

using namespace quorrel::testing;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LoopbackSshd server;
    const LoopbackSshd::Start started = server.start();
    if (started.outcome != LoopbackSshd::Outcome::started) {
        std::fprintf(stderr, "e2e_loopback_sshd: %s\n", qPrintable(started.reason));
        return 1;
    }
    std::printf("ready %s %s %s %s\n", qPrintable(server.clientConfig()),
                qPrintable(LoopbackSshd::hostAlias()), qPrintable(server.remoteHome()),
                qPrintable(server.remoteUser()));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    const int code = app.exec();
    server.stop();
    return code;
}
