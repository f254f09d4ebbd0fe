// SPDX-License-Identifier: MIT
// The probe of `scripts/e2e codex` (never run by CTest): Quorrel's Codex side alone (session store, request
// registry, app-server controller) joined to the daemon of $CODEX_HOME, as the app joins it. It prints one
// JSON line per change on standard output, each with "t", the monotonic clock in ms:
//
//   {"type":"status","status":TEXT,"state":"waiting|connecting|connected|idle"}
//   {"type":"sessions","sessions":[{"thread","state","cwd","questions":[ids]}]}     (only when it changed)
//   {"type":"requests","requests":[{"requestID","thread","method","question","prompt","choices":[values],
//                                   "subject" (when the question is an approval with its detail)}]}
//   {"type":"answer","requestID","choice","accepted":BOOL}
//   {"type":"quit"}
//
// and reads commands on standard input, one per line:
//
//   answer REQUEST_ID CHOICE_VALUE     resolve a waiting request through the registry
//   quit                               stop the controller and exit 0 (so does the end of input)
//
// The checks themselves are the script's.

#include "codex/codex_app_server_controller.h"
#include "codex/codex_pending_request_registry.h"
#include "model/agent_session_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <utility>

using namespace quorrel;
using json = nlohmann::json;

namespace {

void print(json line) {
    // steady_clock is CLOCK_MONOTONIC here: the same clock as the script's and the mock model's times.
    line["t"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
    const std::string text = line.dump() + '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

json sessionsLine(const AgentSessionStore::Snapshot& sessions, const QDateTime& now) {
    const QString prefix = sessionKey(AgentKind::codex, QString());
    json list = json::array();
    for (const AgentSession& session : sessions) {
        json questions = json::array();
        for (const AgentQuestion& question : session.questions)
            questions.push_back(question.id.toStdString());
        const QString thread = session.id.startsWith(prefix) ? session.id.mid(prefix.size()) : session.id;
        list.push_back({{"thread", thread.toStdString()},
                        {"state", stateText(session, now).toStdString()},
                        {"cwd", session.cwd.toStdString()},
                        {"questions", questions}});
    }
    return {{"type", "sessions"}, {"sessions", list}};
}

json requestsLine(const CodexPendingRequestRegistry::Snapshot& requests) {
    json list = json::array();
    for (const CodexPendingRequest& request : requests) {
        json entry = {{"requestID", request.requestID().toStdString()},
                      {"thread", request.threadID.toStdString()},
                      {"method", request.method.toStdString()}};
        if (!request.questions.isEmpty()) {
            const AgentQuestion& question = request.questions.first();
            json choices = json::array();
            for (const AgentChoice& choice : question.choices)
                choices.push_back(choice.value.toStdString());
            entry["question"] = question.id.toStdString();
            entry["prompt"] = question.prompt.toStdString();
            entry["choices"] = choices;
            if (question.approval)
                entry["subject"] = question.approval->subject.toStdString();
        }
        list.push_back(entry);
    }
    return {{"type", "requests"}, {"requests", list}};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString codexHome = CodexAppServerController::defaultCodexHome(
        QProcessEnvironment::systemEnvironment(), QDir::homePath());

    AgentSessionStore store;
    CodexPendingRequestRegistry registry{CodexPendingRequestRegistry::defaultTimeout, &store};
    CodexAppServerController controller(
        &store, &registry, CodexEndpoint::localSocket(CodexAppServerController::socketPathFor(codexHome)));

    QObject::connect(&controller, &CodexAppServerController::statusChanged, &app, [&](const QString& status) {
        print({{"type", "status"},
               {"status", status.toStdString()},
               {"state", toText(controller.state()).toStdString()}});
    });
    // The store publishes on every event, most of which change nothing shown here.
    std::string lastSessions;
    store.subscribe(
        &app,
        [&](const AgentSessionStore::Snapshot& sessions) {
            json line = sessionsLine(sessions, store.now());
            const std::string text = line["sessions"].dump();
            if (std::exchange(lastSessions, text) != text)
                print(std::move(line));
        },
        SnapshotDelivery::every);
    registry.subscribe(
        &app, [&](const CodexPendingRequestRegistry::Snapshot& requests) { print(requestsLine(requests)); },
        SnapshotDelivery::every);

    const auto quit = [&] {
        controller.stop();
        print({{"type", "quit"}});
        app.quit();
    };
    const auto command = [&](const QString& line) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.value(0) == QStringLiteral("quit")) {
            quit();
        } else if (words.value(0) == QStringLiteral("answer") && words.size() == 3) {
            bool accepted = false;
            for (const CodexPendingRequest& request : registry.pendingRequests())
                if (request.requestID() == words[1] && !request.questions.isEmpty())
                    accepted = registry.resolve(words[1], {{request.questions.first().id, {words[2]}}});
            print({{"type", "answer"},
                   {"requestID", words[1].toStdString()},
                   {"choice", words[2].toStdString()},
                   {"accepted", accepted}});
        } else if (!words.isEmpty()) {
            print({{"type", "error"}, {"error", "unknown command: " + line.toStdString()}});
        }
    };

    QByteArray input;
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            stdinNotifier.setEnabled(false);
            quit();
            return;
        }
        input.append(buffer, count);
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QString line = QString::fromUtf8(input.left(end)).trimmed();
            input.remove(0, end + 1);
            command(line);
        }
    });

    controller.start();
    return app.exec();
}
