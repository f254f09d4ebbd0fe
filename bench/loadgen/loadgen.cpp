// SPDX-License-Identifier: MIT
// Load generator for the bridge: N clients, each opening one connection per request (as the hook scripts
// do), POST an event with the bearer token to a URL for D seconds (or until a number of requests is done),
// then the rate, the latency percentiles and the failures are printed. Single-threaded on epoll, so that it
// takes as little of the machine as possible away from the server it measures.
//
//   loadgen --url http://127.0.0.1:7824/v1/events --token-file ~/.local/share/Quorrel/bridge.token
//           [--concurrency 32] [--duration 10] [--requests N] [--sessions 16] [--label NAME] [--json]
//           [--rate R] [--within MS]
//
// --rate paces the start of requests to at most R per second (hooks arrive at a human pace, not in a flood);
// --within also prints the share of all requests started that were answered 2xx within MS milliseconds.

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string host = "127.0.0.1";
    int port = 7824;
    std::string path = "/v1/events";
    std::string token;
    int concurrency = 32;
    double duration = 10;
    long requests = 0; // 0: run for `duration`
    int sessions = 16;
    std::string label;
    bool json = false;
    double rate = 0;   // requests started per second; 0: as fast as the clients go
    double within = 0; // milliseconds; 0: no share printed
};

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr,
                 "loadgen: %s\nusage: loadgen --url http://127.0.0.1:PORT/PATH (--token T | --token-file F)\n"
                 "               [--concurrency N] [--duration SECONDS] [--requests N] [--sessions N]\n"
                 "               [--label NAME] [--json] [--rate R] [--within MS]\n",
                 message);
    std::exit(2);
}

bool parseUrl(const std::string& url, Options& options) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    const std::string rest = url.substr(scheme.size());
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    options.path = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t colon = authority.rfind(':');
    options.host = authority.substr(0, colon);
    if (colon != std::string::npos)
        options.port = std::atoi(authority.c_str() + colon + 1);
    return options.port > 0 && options.port < 65536;
}

Options parseArguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value for " + name).c_str());
            return argv[++i];
        };
        if (name == "--url") {
            if (!parseUrl(value(), options))
                usage("the URL must look like http://127.0.0.1:7824/v1/events");
        } else if (name == "--token") {
            options.token = value();
        } else if (name == "--token-file") {
            std::ifstream file(value());
            if (!(file >> options.token))
                usage("cannot read the token file");
        } else if (name == "--concurrency") {
            options.concurrency = std::max(1, std::atoi(value().c_str()));
        } else if (name == "--duration") {
            options.duration = std::atof(value().c_str());
        } else if (name == "--requests") {
            options.requests = std::atol(value().c_str());
        } else if (name == "--sessions") {
            options.sessions = std::max(1, std::atoi(value().c_str()));
        } else if (name == "--label") {
            options.label = value();
        } else if (name == "--rate") {
            options.rate = std::atof(value().c_str());
        } else if (name == "--within") {
            options.within = std::atof(value().c_str());
        } else if (name == "--json") {
            options.json = true;
        } else {
            usage(("unknown option " + name).c_str());
        }
    }
    return options;
}

std::string uuid(std::mt19937_64& random) {
    const uint64_t high = (random() & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
    const uint64_t low = (random() & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(high >> 32),
                  unsigned((high >> 16) & 0xffff), unsigned(high & 0xffff), unsigned(low >> 48),
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

// Whole seconds, the form the bridge takes.
std::string rfc3339Now() {
    const time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// One normalised event: a fresh id each time, so that none is dropped as a repetition.
std::string request(const Options& options, std::mt19937_64& random, long sequence) {
    const std::string body =
        "{\"version\":1,\"id\":\"" + uuid(random) + "\",\"agent\":\"claudeCode\",\"sessionID\":\"bench-" +
        std::to_string(sequence % options.sessions) +
        "\",\"kind\":\"workProgressed\",\"title\":\"loadgen\",\"occurredAt\":\"" + rfc3339Now() + "\"}";
    return "POST " + options.path + " HTTP/1.1\r\nHost: " + options.host + ":" +
           std::to_string(options.port) + "\r\nAuthorization: Bearer " + options.token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

struct Client {
    int fd = -1;
    std::string output;
    size_t sent = 0;
    std::string input;
    Clock::time_point started;
};

struct Totals {
    long completed = 0;
    long failedConnect = 0;
    long failedIO = 0;
    long failedStatus = 0;
    std::vector<double> latencies; // milliseconds, successful requests only
};

} // namespace

int main(int argc, char** argv) {
    const Options options = parseArguments(argc, argv);
    if (options.token.empty())
        usage("a token is needed (--token or --token-file)");

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(options.port));
    if (::inet_pton(AF_INET, options.host.c_str(), &address.sin_addr) != 1)
        usage("the host must be an IPv4 address such as 127.0.0.1");

    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Client> clients(size_t(options.concurrency));
    std::mt19937_64 random(std::random_device{}());
    Totals totals;
    totals.latencies.reserve(1 << 20);
    long started = 0;
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end =
        begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.duration));
    const auto moreToStart = [&] {
        return options.requests > 0 ? started < options.requests : Clock::now() < end;
    };

    const auto finish = [&](Client& client) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, client.fd, nullptr);
        ::close(client.fd);
        client.fd = -1;
    };
    // With a rate, requests start on a schedule; a client with nothing due stays idle until its turn.
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.rate > 0 ? 1.0 / options.rate : 0.0));
    Clock::time_point nextStart = begin;
    const auto start = [&](size_t index) {
        Client& client = clients[index];
        if (!moreToStart())
            return;
        if (options.rate > 0) {
            const Clock::time_point now = Clock::now();
            if (now < nextStart)
                return;
            nextStart = now + interval;
        }
        ++started;
        client.output = request(options, random, started);
        client.sent = 0;
        client.input.clear();
        client.started = Clock::now();
        client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            ++totals.failedConnect;
            ::close(client.fd);
            client.fd = -1;
            return;
        }
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        event.data.u64 = index;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, client.fd, &event);
    };

    for (size_t i = 0; i < clients.size(); ++i)
        start(i);

    std::vector<epoll_event> events(clients.size());
    char buffer[16384];
    for (;;) {
        const bool anyOpen =
            std::any_of(clients.begin(), clients.end(), [](const Client& client) { return client.fd >= 0; });
        if (!anyOpen && !moreToStart())
            break;
        int waitMs = 1000;
        if (options.rate > 0) {
            for (size_t i = 0; i < clients.size(); ++i) {
                if (clients[i].fd < 0)
                    start(i);
            }
            const auto untilNext =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextStart - Clock::now()).count();
            waitMs = int(std::clamp<long long>(untilNext, 0, 1000));
        } else if (!anyOpen) {
            for (size_t i = 0; i < clients.size(); ++i)
                start(i);
            continue;
        }
        const int ready = ::epoll_wait(epoll, events.data(), int(events.size()), waitMs);
        for (int e = 0; e < ready; ++e) {
            const size_t index = size_t(events[size_t(e)].data.u64);
            Client& client = clients[index];
            if (client.fd < 0)
                continue;
            bool failed = false, done = false;
            if (client.sent < client.output.size() && (events[size_t(e)].events & EPOLLOUT)) {
                const ssize_t n = ::send(client.fd, client.output.data() + client.sent,
                                         client.output.size() - client.sent, MSG_NOSIGNAL);
                if (n > 0) {
                    client.sent += size_t(n);
                    if (client.sent == client.output.size()) {
                        epoll_event event{};
                        event.events = EPOLLIN | EPOLLRDHUP;
                        event.data.u64 = index;
                        ::epoll_ctl(epoll, EPOLL_CTL_MOD, client.fd, &event);
                    }
                } else if (n < 0 && errno != EAGAIN) {
                    failed = true;
                }
            }
            if (!failed && (events[size_t(e)].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
                for (;;) {
                    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
                    if (n > 0) {
                        client.input.append(buffer, size_t(n));
                        continue;
                    }
                    if (n == 0)
                        done = true;
                    else if (errno != EAGAIN)
                        failed = true;
                    break;
                }
            }
            if (failed) {
                ++totals.failedIO;
            } else if (done) {
                const bool success = client.input.compare(0, 9, "HTTP/1.1 ") == 0 &&
                                     client.input.size() > 12 && client.input[9] == '2';
                if (success) {
                    ++totals.completed;
                    totals.latencies.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - client.started).count());
                } else {
                    ++totals.failedStatus;
                }
            }
            if (failed || done) {
                finish(client);
                start(index);
            }
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    std::sort(totals.latencies.begin(), totals.latencies.end());
    const auto percentile = [&](double p) {
        if (totals.latencies.empty())
            return 0.0;
        const size_t at = std::min(totals.latencies.size() - 1, size_t(p * double(totals.latencies.size())));
        return totals.latencies[at];
    };
    const long failures = totals.failedConnect + totals.failedIO + totals.failedStatus;
    const long answeredInTime =
        long(std::upper_bound(totals.latencies.begin(), totals.latencies.end(), options.within) -
             totals.latencies.begin());
    const long attempted = totals.completed + failures;
    const double withinShare = attempted > 0 ? 100.0 * double(answeredInTime) / double(attempted) : 0.0;
    const double rate = double(totals.completed) / elapsed;
    if (options.json) {
        std::printf("{\"label\":\"%s\",\"requests\":%ld,\"seconds\":%.3f,\"requestsPerSecond\":%.1f,"
                    "\"p50ms\":%.3f,\"p99ms\":%.3f,\"maxms\":%.3f,\"failures\":%ld,\"failedConnect\":%ld,"
                    "\"failedIO\":%ld,\"failedStatus\":%ld,\"withinMs\":%.1f,\"withinPercent\":%.2f}\n",
                    options.label.c_str(), totals.completed, elapsed, rate, percentile(0.50),
                    percentile(0.99), totals.latencies.empty() ? 0.0 : totals.latencies.back(), failures,
                    totals.failedConnect, totals.failedIO, totals.failedStatus, options.within, withinShare);
    } else {
        std::printf("%s%s%d clients, %.1f s: %ld ok, %.0f requests/s, latency p50 %.3f ms, p99 %.3f ms, "
                    "max %.3f ms; failures %ld (connect %ld, io %ld, status %ld)\n",
                    options.label.c_str(), options.label.empty() ? "" : ": ", options.concurrency, elapsed,
                    totals.completed, rate, percentile(0.50), percentile(0.99),
                    totals.latencies.empty() ? 0.0 : totals.latencies.back(), failures, totals.failedConnect,
                    totals.failedIO, totals.failedStatus);
        if (options.within > 0)
            std::printf("%s%s%ld of %ld requests (%.2f %%) answered within %.0f ms\n", options.label.c_str(),
                        options.label.empty() ? "" : ": ", answeredInTime, attempted, withinShare,
                        options.within);
    }
    ::close(epoll);
    return failures == 0 ? 0 : 1;
}
