// SPDX-License-Identifier: MIT
// quorrel-hook-sender ROLE PORT LISTENER_UID TOKEN_FILE [PAYLOAD...]
// quorrel-hook-sender ROLE SOCKET LISTENER_UID TOKEN_FILE [PAYLOAD...]
// quorrel-hook-sender --script SCRIPT [PAYLOAD...]
//
// Forwards one agent hook payload to Quorrel's loopback bridge, as the installed hook scripts do with curl,
// in a single small process, so that a hook costs little more than starting a program. ROLE names the
// script (see HookRole). In the third form the kernel runs the sender as the script's interpreter
// ("#!SENDER --script") and the rest is read from the script's exec line (see ScriptArguments), which saves
// starting a shell for every hook. The payload is standard input, or for Codex's notify the last argument.
// The bearer token is read from TOKEN_FILE and never travels on a command line or in the environment;
// nothing is sent unless the socket listening on 127.0.0.1:PORT belongs to the user the sender runs as
// (getuid()). On a remote host the second word is the absolute path of a Unix socket instead of a port (it
// starts with "/"): the end of the desktop's link, which ssh makes in Quorrel's private folder there; nothing
// is sent unless it is a socket of that user's in a folder only that user may write (see socketIsOurs).
// LISTENER_UID is still read, as the scripts installed so far pass it, and has no say: whoever could write a
// script could name any uid there. A payload larger than the bridge accepts is not sent at all (a cut one
// would be neither the agent's nor valid). The sender prints only what the permission script prints (the
// bridge's answer, on status 200, when it is a permission decision or {}), and exits 0 whatever happens
// (no bridge, no socket, a refused connection), within the role's time limit, so the agent is never held up
// or failed by it: without an answer it asks in its own terminal.

#include "base/bridge_body_limit.h"
#include "base/bridge_wire.h"
#include "base/hook_timeout_seconds.h"
#include "hook_sender/agent_pid.h"
#include "hook_sender/byte_buffer.h"
#include "hook_sender/deadline.h"
#include "hook_sender/hook_role.h"
#include "hook_sender/http_exchange.h"
#include "hook_sender/listener_check.h"
#include "hook_sender/permission_reply.h"
#include "hook_sender/script_arguments.h"
#include "hook_sender/socket_check.h"
#include "hook_sender/terminal_handles.h"
#include "hook_sender/token_file.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

using namespace quorrel;
using namespace quorrel::hook_sender;

namespace {

// What the bridge accepts; a larger payload is not sent at all.
constexpr size_t maxPayloadBytes = size_t(bridgeMaxBodyBytes);

// What one run is asked to do, from the command line or from the script's exec line.
struct Invocation {
    const char* role = "";
    const char* destination = ""; // a port, or the absolute path of a Unix socket
    const char* uid = "";         // what the script says; the sender's own uid decides
    const char* tokenFile = "";
    const char* lastArgument = nullptr; // past the four above; the Codex payload
};

// A decimal number of at most `max`, without sign or blanks.
Maybe<unsigned long> number(Text text, unsigned long max) {
    if (text.empty() || text.size() > 20)
        return {};
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return {};
        const unsigned long digit = static_cast<unsigned long>(c - '0');
        if (value > (max - digit) / 10)
            return {};
        value = value * 10 + digit;
    }
    return value;
}

void appendDecimal(ByteBuffer& buffer, unsigned long value) {
    char digits[24];
    size_t at = sizeof digits;
    do {
        digits[--at] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    buffer.append(Text(digits + at, sizeof digits - at));
}

enum class Input { whole, tooLarge, failed };

// Reads the payload, keeping at most maxPayloadBytes. Past that the rest is still read and dropped, up to the
// deadline, so that the agent's write ends as it does when the payload is sent.
Input readStandardInput(ByteBuffer& payload, const Deadline& deadline) {
    bool tooLarge = false;
    static char overflow[65536];
    for (;;) {
        if (!waitUntilReady(STDIN_FILENO, POLLIN, deadline))
            return Input::failed;
        char* into = overflow;
        size_t room = sizeof overflow;
        if (!tooLarge) {
            // The buffer starts with room for the largest payload and one byte more.
            if (payload.spareSize() == 0 && !payload.makeSpare(65536))
                return Input::failed;
            into = payload.spare();
            // One byte past the limit tells a payload that is too large.
            room = maxPayloadBytes + 1 - payload.size();
            if (room > payload.spareSize())
                room = payload.spareSize();
        }
        const ssize_t got = ::read(STDIN_FILENO, into, room);
        if (got == 0)
            return tooLarge ? Input::tooLarge : Input::whole;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Input::failed;
        }
        if (!tooLarge) {
            payload.grow(size_t(got));
            tooLarge = payload.size() > maxPayloadBytes;
        }
    }
}

void writeStandardOutput(Text bytes, const Deadline& deadline) {
    while (!bytes.empty()) {
        if (!waitUntilReady(STDOUT_FILENO, POLLOUT, deadline))
            return;
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0)
            return;
        bytes.dropFront(size_t(written));
    }
}

// The whole request; false when memory ran out.
bool buildRequest(ByteBuffer& request, const HookRole& role, const Destination& to, Text token,
                  Text payload) {
    request.reserve(256 + token.size() + payload.size());
    request.append("POST ");
    request.append(role.route);
    if (to.socketPath) {
        request.append(" HTTP/1.1\r\nHost: localhost");
    } else {
        request.append(" HTTP/1.1\r\nHost: 127.0.0.1:");
        appendDecimal(request, to.port);
    }
    request.append("\r\nAuthorization: Bearer ");
    request.append(token);
    request.append("\r\nContent-Type: application/json\r\nContent-Length: ");
    appendDecimal(request, payload.size());
    if (role.sendsAgentPid) {
        if (const Maybe<Text> pid = validAgentPid(getenv("CLAUDE_PID"))) {
            request.append("\r\n");
            request.append(bridge_wire::agentPidHeader);
            request.append(": ");
            request.append(*pid);
        }
    }
    appendTerminalHandles(request, [](const char* name) -> const char* { return getenv(name); });
    request.append("\r\nConnection: close\r\n\r\n");
    request.append(payload);
    return !request.failed();
}

void run(const Invocation& invocation) {
    const Maybe<HookRole> role = HookRole::named(invocation.role);
    if (!role)
        return;
    Destination to;
    if (invocation.destination[0] == '/') {
        to.socketPath = invocation.destination;
    } else {
        const Maybe<unsigned long> port = number(invocation.destination, 65535);
        if (!port || *port == 0)
            return;
        to.port = uint16_t(*port);
    }
    const Deadline deadline(role->maxSeconds * 1000LL);
    static char inputStorage[maxPayloadBytes + 1];
    ByteBuffer input(inputStorage, sizeof inputStorage);
    if (role->skipsUnattendedRuns) {
        const char* attended = getenv("CLAUDE_CODE_SESSION_ATTENDED");
        if (attended && Text(attended) == "0") {
            (void)readStandardInput(input, deadline); // taken, so that the agent's write ends well
            return;
        }
    }

    Text payload;
    if (role->payloadIsLastArgument) {
        if (!invocation.lastArgument || invocation.lastArgument[0] == '\0')
            return;
        payload = invocation.lastArgument;
        if (payload.size() > maxPayloadBytes)
            return;
    } else {
        if (readStandardInput(input, deadline) != Input::whole)
            return;
        payload = input.text();
    }

    if (to.socketPath ? !socketIsOurs(to.socketPath, getuid()) : !listenerIsOurs(to.port, getuid()))
        return;
    const Maybe<Text> token = readTokenFile(invocation.tokenFile);
    if (!token)
        return;

    static char requestStorage[maxPayloadBytes + 8192];
    ByteBuffer request(requestStorage, sizeof requestStorage);
    if (!buildRequest(request, *role, to, *token, payload))
        return;
    const Deadline connectBy(hook_timeout_seconds::curlConnectTimeout * 1000LL);
    static char answerStorage[64 * 1024];
    ByteBuffer received(answerStorage, sizeof answerStorage);
    const Maybe<HttpAnswer> answer = exchange(to, request.text(), connectBy, deadline, received);
    if (role->printsAnswerOn200 && answer && answer->status == 200 && isPermissionReply(answer->body))
        writeStandardOutput(answer->body, deadline);
}

} // namespace

int main(int argc, char** argv) {
    // A reader that went away must end a write with an error, not the process with a signal.
    signal(SIGPIPE, SIG_IGN);
    Invocation invocation;
    if (argc >= 2 && Text(argv[1]) == "--script") {
        // The kernel's "#!" form: the arguments come from the script's exec line, the payload after them.
        if (argc < 3)
            return 0;
        const Maybe<ScriptArguments> script = ScriptArguments::fromScriptFile(argv[2]);
        if (!script)
            return 0;
        invocation = {script->role.data(), script->destination.data(), script->uid.data(),
                      script->tokenFile.data(), argc > 3 ? argv[argc - 1] : nullptr};
    } else {
        if (argc < 5)
            return 0;
        invocation = {argv[1], argv[2], argv[3], argv[4], argc > 5 ? argv[argc - 1] : nullptr};
    }
    run(invocation);
    return 0;
}
