// SPDX-License-Identifier: MIT
// What the hook's listener check costs on a machine with many sockets: before a hook sends anything it makes
// sure that the socket listening on 127.0.0.1:PORT is its user's, from /proc/net/tcp, whose size grows with
// every TCP socket of the machine. A crowd of helper processes opens SOCKETS sockets (half listening, half
// the two ends of established loopback connections, spread over processes that stay within the descriptor
// limit; --listening sets the percentage of listeners), then both checks are timed:
//   sender    the hook sender's check (its own code, called in this process)
//   script    the installed scripts' shell function, run as `sh -c '<function>; quorrel_listener_is_ours'`
//   sh        `sh -c '<function>'`, the same shell without the check, to tell the check from the shell
// each once with our own listener on the port and once with nobody listening (the whole table of listeners is
// read then). Wall time, min/median/max over RUNS runs.
//
//   bench_listener_check [--sockets=20000] [--listening=50] [--runs=20] [--script-runs=5]

#include "hook_sender/listener_check.h"
#include "hooks/hook_script.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace quorrel;

namespace {

double monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

int loopbackListener(uint16_t port = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4096) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t portOf(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// One helper process: `listeners` listening sockets and `pairs` established loopback connections (both ends
// open), then it reports on `ready` and holds them until `hold` reaches its end.
[[noreturn]] void crowdMember(int listeners, int pairs, int ready, int hold) {
    std::vector<int> open;
    for (int i = 0; i < listeners; ++i) {
        const int fd = loopbackListener();
        if (fd >= 0)
            open.push_back(fd);
    }
    const int server = loopbackListener();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(portOf(server));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < pairs; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            break;
        open.push_back(client);
        const int accepted = ::accept(server, nullptr, nullptr);
        if (accepted >= 0)
            open.push_back(accepted);
    }
    const char done = 'r';
    (void)::write(ready, &done, 1);
    char byte;
    while (::read(hold, &byte, 1) > 0) {
    }
    ::_exit(0);
}

struct Times {
    std::vector<double> ms;
    QString text() const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return QStringLiteral("%1 / %2 / %3 ms")
            .arg(sorted.front(), 0, 'f', 2)
            .arg(sorted[sorted.size() / 2], 0, 'f', 2)
            .arg(sorted.back(), 0, 'f', 2);
    }
};

int runShell(const QByteArray& command) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int countLines(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (!file)
        return -1;
    int lines = 0;
    for (int c; (c = std::fgetc(file)) != EOF;)
        lines += c == '\n';
    std::fclose(file);
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    int sockets = 20000, listeningPercent = 50, runs = 20, scriptRuns = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--sockets=", 0) == 0)
            sockets = std::max(0, std::atoi(argument.c_str() + 10));
        else if (argument.rfind("--listening=", 0) == 0)
            listeningPercent = std::clamp(std::atoi(argument.c_str() + 12), 0, 100);
        else if (argument.rfind("--runs=", 0) == 0)
            runs = std::max(1, std::atoi(argument.c_str() + 7));
        else if (argument.rfind("--script-runs=", 0) == 0)
            scriptRuns = std::max(1, std::atoi(argument.c_str() + 14));
    }

    // Each helper stays well inside the descriptor limit it inherits.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int perProcess = std::max(100, int(std::min<rlim_t>(limit.rlim_cur, 20000)) - 64);
    const int members = std::max(1, (sockets + perProcess - 1) / perProcess);
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
        return 1;
    for (int m = 0; m < members; ++m) {
        const int share = sockets / members + (m < sockets % members ? 1 : 0);
        if (::fork() == 0) {
            ::close(hold[1]);
            const int listeners = share * listeningPercent / 100;
            crowdMember(listeners, (share - listeners) / 2, ready[1], hold[0]);
        }
    }
    ::close(hold[0]);
    for (int m = 0; m < members; ++m) {
        char byte;
        if (::read(ready[0], &byte, 1) != 1)
            return 1;
    }

    const int ours = loopbackListener();
    const int spare = loopbackListener();
    const uint16_t listening = portOf(ours);
    const uint16_t nobody = portOf(spare);
    ::close(spare); // nobody listens there now
    std::printf("%d helper processes, /proc/net/tcp: %d lines; load average ", members,
                countLines("/proc/net/tcp"));
    std::fflush(stdout);
    (void)runShell("cut -d' ' -f1-3 /proc/loadavg");

    for (const auto& [port, expected, name] :
         {std::tuple{listening, true, "our listener"}, std::tuple{nobody, false, "nobody listening"}}) {
        Times sender, script, shell;
        HookScript::Target target;
        target.port = port;
        target.listenerUid = ::getuid();
        const QByteArray function = HookScript::listenerCheckFunction(target);
        for (int run = 0; run < runs; ++run) {
            const double start = monotonicMs();
            const bool verdict = hook_sender::listenerIsOurs(port, ::getuid());
            sender.ms.push_back(monotonicMs() - start);
            if (verdict != expected) {
                std::fprintf(stderr, "bench_listener_check: the sender's check answered wrongly\n");
                return 1;
            }
        }
        for (int run = 0; run < scriptRuns; ++run) {
            double start = monotonicMs();
            const int status = runShell(function + "quorrel_listener_is_ours\n");
            script.ms.push_back(monotonicMs() - start);
            if ((status == 0) != expected) {
                std::fprintf(stderr, "bench_listener_check: the script's check answered wrongly\n");
                return 1;
            }
            start = monotonicMs();
            (void)runShell(function);
            shell.ms.push_back(monotonicMs() - start);
        }
        std::printf("%-16s  sender %s   script %s   (sh without the check %s)\n", name,
                    qPrintable(sender.text()), qPrintable(script.text()), qPrintable(shell.text()));
    }
    ::close(ours);
    ::close(hold[1]);
    while (::wait(nullptr) > 0) {
    }
    return 0;
}
