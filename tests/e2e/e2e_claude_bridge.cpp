// SPDX-License-Identifier: MIT
// The answering side of `scripts/e2e claude`: the real bridge (token store, loopback server, router, session
// store, permission registry) on this program's thread, with a user who answers every card by picking the
// choice named on the command line, or, with --hold, only when told to on standard input
// ("answer <choice label>" answers the newest card). It prints one line per session change and per request:
//
//   listening <port>
//   session <session key> <state>
//   request <request id> session=<session id> question=<question text>
//   choices <request id> <label>|<label>|...          (for a card that asks to allow a tool)
//   answered <request id> <question text>=<answer>
//   withdrawn <request id>                            (the card left without an answer from here)
//
// With --remote, it also serves the remote hosts of Quorrel's support folder as the running Quorrel does (a
// socket per host, the host's token, `ssh -R` with QUORREL_SSH_CONFIG's configuration), and prints
//
//   host <status line>                                (each change of a host's link)
//   origin <request id> <host>                        (for a card that came from a remote host)

#include "agents/hook_router.h"
#include "app/remote_host_links.h"
#include "app/termination_signals.h"
#include "bridge/installation_token_store.h"
#include "bridge/local_http_server.h"
#include "claude/claude_pending_request_registry.h"
#include "hooks/support_paths.h"
#include "model/agent_session_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

using namespace quorrel;

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Loopback port."),
                                        QStringLiteral("port"),
                                        QString::number(LocalHTTPServer::defaultPort));
    const QCommandLineOption answerOption(QStringLiteral("answer"),
                                          QStringLiteral("Label of the choice to pick (default: the first)."),
                                          QStringLiteral("label"));
    const QCommandLineOption delayOption(QStringLiteral("delay-ms"), QStringLiteral("Wait before answering."),
                                         QStringLiteral("ms"), QStringLiteral("1500"));
    const QCommandLineOption holdOption(QStringLiteral("hold"),
                                        QStringLiteral("Answer only when told on standard input."));
    const QCommandLineOption remoteOption(
        QStringLiteral("remote"), QStringLiteral("Link the remote hosts as the running Quorrel does."));
    parser.addOptions({portOption, answerOption, delayOption, holdOption, remoteOption});
    parser.process(app);

    const Result<QString> token =
        InstallationTokenStore(InstallationTokenStore::defaultPath()).loadOrCreate();
    if (!token) {
        std::fprintf(stderr, "token: %s\n", qPrintable(token.error().description));
        return 1;
    }
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    HookRouter router(&store, &registry);
    LocalHTTPServer server(&router);
    const Result<void> started = server.start(quint16(parser.value(portOption).toUInt()), token.value());
    if (!started) {
        std::fprintf(stderr, "bridge: %s\n", qPrintable(started.error().description));
        return 1;
    }
    say(QStringLiteral("listening %1").arg(server.port()));

    // Ended by the script with SIGTERM: the links' ssh processes end with us.
    TerminationSignals signals({SIGTERM, SIGINT});
    QObject::connect(&signals, &TerminationSignals::received, &app, &QCoreApplication::quit);
    std::unique_ptr<RemoteHostLinks> remoteHosts;
    if (parser.isSet(remoteOption)) {
        RemoteHostLinks::Options options;
        options.supportFolder = SupportPaths::in({}).folder;
        options.runtimeFolder = RemoteHostLinks::defaultRuntimeFolder();
        options.ssh = SshSetup::fromEnvironment();
        remoteHosts = std::make_unique<RemoteHostLinks>(&server, &store, options);
        QObject::connect(remoteHosts.get(), &RemoteHostLinks::hostsChanged, &app,
                         [](const QList<RemoteHostStatus>& hosts) {
                             for (const RemoteHostStatus& host : hosts)
                                 say(QStringLiteral("host ") + host.line);
                         });
        if (const Result<void> linked = remoteHosts->start(); !linked) {
            std::fprintf(stderr, "remote hosts: %s\n", qPrintable(linked.error().description));
            return 1;
        }
    }

    const QString wanted = parser.value(answerOption);
    const int delay = parser.value(delayOption).toInt();
    QObject receiver;
    QHash<QString, QString> states;
    store.subscribe(
        &receiver,
        [&](const AgentSessionStore::Snapshot& sessions) {
            for (const AgentSession& session : sessions) {
                const QString state = toText(session.state);
                if (states.value(session.id) != state) {
                    states.insert(session.id, state);
                    say(QStringLiteral("session %1 %2").arg(session.id, state));
                }
            }
        },
        SnapshotDelivery::every);
    const auto answer = [&registry](const ClaudePermissionRequest& request, const QString& label) {
        AnswerMap answers;
        QStringList chosen;
        for (const AgentQuestion& question : request.questions) {
            if (question.choices.isEmpty())
                continue;
            AgentChoice choice = question.choices.front();
            for (const AgentChoice& candidate : question.choices) {
                if (candidate.label == label)
                    choice = candidate;
            }
            answers.insert(question.id, {choice.value});
            chosen.append(question.prompt + QLatin1Char('=') + choice.label);
        }
        if (!registry.resolve(request.requestID, answers)) {
            say(QStringLiteral("gone %1").arg(request.requestID));
            return;
        }
        say(QStringLiteral("answered %1 %2").arg(request.requestID, chosen.join(QStringLiteral("; "))));
    };

    const bool hold = parser.isSet(holdOption);
    QSet<QString> seen;
    QStringList arrival; // request ids in the order they came
    QSet<QString> answeredHere;
    QList<ClaudePermissionRequest> waiting;
    registry.subscribe(
        &receiver,
        [&](const ClaudePendingRequestRegistry::Snapshot& requests) {
            QSet<QString> now;
            for (const ClaudePermissionRequest& request : requests)
                now.insert(request.requestID);
            for (const ClaudePermissionRequest& request : std::as_const(waiting)) {
                if (!now.contains(request.requestID) && !answeredHere.contains(request.requestID))
                    say(QStringLiteral("withdrawn %1").arg(request.requestID));
            }
            waiting = requests;
            for (const ClaudePermissionRequest& request : requests) {
                if (seen.contains(request.requestID))
                    continue;
                seen.insert(request.requestID);
                arrival.append(request.requestID);
                if (!request.origin.isThisMachine())
                    say(QStringLiteral("origin %1 %2").arg(request.requestID, request.origin.host));
                for (const AgentQuestion& question : request.questions) {
                    say(QStringLiteral("request %1 session=%2 question=%3")
                            .arg(request.requestID, request.sessionID, question.prompt));
                    if (question.approval) {
                        QStringList labels;
                        for (const AgentChoice& choice : question.choices)
                            labels.append(choice.label);
                        say(QStringLiteral("choices %1 %2").arg(request.requestID, labels.join(u'|')));
                    }
                }
                if (hold)
                    continue;
                QTimer::singleShot(delay, &receiver, [&, request] {
                    answeredHere.insert(request.requestID);
                    answer(request, wanted);
                });
            }
        },
        SnapshotDelivery::every);

    // "answer <label>" on standard input answers the newest card.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &receiver, [&] {
        char buffer[1024];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            std::optional<ClaudePermissionRequest> newest;
            for (auto id = arrival.crbegin(); id != arrival.crend() && !newest; ++id) {
                for (const ClaudePermissionRequest& request : std::as_const(waiting)) {
                    if (request.requestID == *id)
                        newest = request;
                }
            }
            if (!line.startsWith(QLatin1String("answer ")) || !newest) {
                say(QStringLiteral("ignored %1").arg(line));
                continue;
            }
            answeredHere.insert(newest->requestID);
            answer(*newest, line.mid(7));
        }
    });
    const int code = app.exec();
    if (remoteHosts)
        remoteHosts->stop();
    return code;
}
