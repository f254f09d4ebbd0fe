// SPDX-License-Identifier: MIT
// quorrel-hook-sender ROLE PORT LISTENER_UID TOKEN_FILE [PAYLOAD...]
//
// Forwards one agent hook payload to Quorrel's loopback bridge, as the installed hook scripts do with curl,
// in a single small process: the scripts exec it, so a hook costs little more than starting a program. ROLE
// names the script (see HookRole). The payload is standard input, or for Codex's notify the last argument.
// The bearer token is read from TOKEN_FILE and never travels on a command line or in the environment;
// nothing is sent unless the socket listening on 127.0.0.1:PORT belongs to LISTENER_UID. The sender prints
// only what the permission script prints (the bridge's answer, on status 200), and exits 0 whatever happens,
// within the role's time limit, so the agent is never held up or failed by it.

#include "base/hook_timeouts.h"
#include "hook_sender/agent_pid.h"
#include "hook_sender/deadline.h"
#include "hook_sender/hook_role.h"
#include "hook_sender/http_exchange.h"
#include "hook_sender/listener_check.h"
#include "hook_sender/token_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <unistd.h>

using namespace quorrel;
using namespace quorrel::hook_sender;

namespace {

// Far more than the bridge accepts; a larger payload is not sent at all.
constexpr std::size_t maxPayloadBytes = 64 * 1024 * 1024;

std::optional<unsigned long> number(const char* text, unsigned long max) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || *text < '0' || *text > '9' || value > max)
        return std::nullopt;
    return value;
}

std::optional<std::string> readStandardInput(const Deadline& deadline) {
    std::string payload;
    char chunk[65536];
    for (;;) {
        if (!waitUntilReady(STDIN_FILENO, POLLIN, deadline))
            return std::nullopt;
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got == 0)
            return payload;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return std::nullopt;
        }
        payload.append(chunk, std::size_t(got));
        if (payload.size() > maxPayloadBytes)
            return std::nullopt;
    }
}

void writeStandardOutput(std::string_view bytes, const Deadline& deadline) {
    while (!bytes.empty()) {
        if (!waitUntilReady(STDOUT_FILENO, POLLOUT, deadline))
            return;
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0)
            return;
        bytes.remove_prefix(std::size_t(written));
    }
}

std::string request(const HookRole& role, unsigned long port, const std::string& token,
                    const std::string& payload) {
    std::string text;
    text.reserve(256 + payload.size());
    text += "POST ";
    text += role.route;
    text += " HTTP/1.1\r\nHost: 127.0.0.1:";
    text += std::to_string(port);
    text += "\r\nAuthorization: Bearer ";
    text += token;
    text += "\r\nContent-Type: application/json\r\nContent-Length: ";
    text += std::to_string(payload.size());
    if (role.sendsAgentPid) {
        if (const auto pid = validAgentPid(std::getenv("CLAUDE_PID"))) {
            text += "\r\nX-Quorrel-Agent-Pid: ";
            text += *pid;
        }
    }
    text += "\r\nConnection: close\r\n\r\n";
    text += payload;
    return text;
}

void run(int argc, char** argv) {
    if (argc < 5)
        return;
    const std::optional<HookRole> role = HookRole::named(argv[1]);
    const std::optional<unsigned long> port = number(argv[2], 65535);
    const std::optional<unsigned long> uid = number(argv[3], static_cast<uid_t>(-1));
    if (!role || !port || *port == 0 || !uid)
        return;
    const Deadline deadline(role->maxTime);

    std::string payload;
    if (role->payloadIsLastArgument) {
        if (argc == 5 || argv[argc - 1][0] == '\0')
            return;
        payload = argv[argc - 1];
    } else {
        std::optional<std::string> input = readStandardInput(deadline);
        if (!input)
            return;
        payload = std::move(*input);
    }

    if (!listenerIsOurs(std::uint16_t(*port), uid_t(*uid)))
        return;
    const std::optional<std::string> token = readTokenFile(argv[4]);
    if (!token)
        return;

    const Deadline connectBy(hook_timeouts::curlConnectTimeout);
    const std::optional<HttpAnswer> answer =
        exchange(std::uint16_t(*port), request(*role, *port, *token, payload), connectBy, deadline);
    if (role->printsAnswerOn200 && answer && answer->status == 200)
        writeStandardOutput(answer->body, deadline);
}

} // namespace

int main(int argc, char** argv) {
    // A reader that went away must end a write with an error, not the process with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        run(argc, argv);
    } catch (...) {
        // Out of memory: the agent goes on without Quorrel.
    }
    return 0;
}
