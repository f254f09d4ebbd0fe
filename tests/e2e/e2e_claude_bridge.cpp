// SPDX-License-Identifier: MIT
// The answering side of `scripts/e2e claude`: the real bridge (token store, loopback server, router, session
// store, permission registry) on this program's thread, with a user who answers every question card by
// picking the choice named on the command line. It prints one line per session change and per request:
//
//   listening <port>
//   session <session key> <state>
//   request <request id> session=<session id> question=<question text>
//   answered <request id> <question text>=<answer>

#include "bridge/installation_token_store.h"
#include "bridge/local_http_server.h"
#include "claude/claude_pending_request_registry.h"
#include "model/agent_session_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <cstdio>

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
    parser.addOptions({portOption, answerOption, delayOption});
    parser.process(app);

    const Result<QString> token =
        InstallationTokenStore(InstallationTokenStore::defaultPath()).loadOrCreate();
    if (!token) {
        std::fprintf(stderr, "token: %s\n", qPrintable(token.error().description));
        return 1;
    }
    AgentSessionStore store;
    ClaudePendingRequestRegistry registry{&store};
    LocalHTTPServer server(token.value(), &store, &registry);
    const Result<void> started = server.start(quint16(parser.value(portOption).toUInt()));
    if (!started) {
        std::fprintf(stderr, "bridge: %s\n", qPrintable(started.error().description));
        return 1;
    }
    say(QStringLiteral("listening %1").arg(server.port()));

    const QString wanted = parser.value(answerOption);
    const int delay = parser.value(delayOption).toInt();
    QObject receiver;
    QHash<QString, QString> states;
    store.subscribe(&receiver, [&](const AgentSessionStore::Snapshot& sessions) {
        for (const AgentSession& session : sessions) {
            const QString state = toText(session.state);
            if (states.value(session.id) != state) {
                states.insert(session.id, state);
                say(QStringLiteral("session %1 %2").arg(session.id, state));
            }
        }
    });
    QSet<QString> seen;
    registry.subscribe(&receiver, [&](const ClaudePendingRequestRegistry::Snapshot& requests) {
        for (const ClaudePermissionRequest& request : requests) {
            if (seen.contains(request.requestID))
                continue;
            seen.insert(request.requestID);
            AnswerMap answers;
            QStringList chosen;
            for (const AgentQuestion& question : request.questions) {
                say(QStringLiteral("request %1 session=%2 question=%3")
                        .arg(request.requestID, request.sessionID, question.prompt));
                if (question.choices.isEmpty())
                    continue;
                AgentChoice choice = question.choices.front();
                for (const AgentChoice& candidate : question.choices) {
                    if (candidate.label == wanted)
                        choice = candidate;
                }
                answers.insert(question.id, {choice.value});
                chosen.append(question.prompt + QLatin1Char('=') + choice.value);
            }
            QTimer::singleShot(delay, &receiver, [&, request, answers, chosen] {
                if (!registry.resolve(request.requestID, answers)) {
                    say(QStringLiteral("gone %1").arg(request.requestID));
                    return;
                }
                for (const AgentQuestion& question : request.questions)
                    store.answer(question.id, AgentKind::claudeCode, request.sessionID);
                say(QStringLiteral("answered %1 %2")
                        .arg(request.requestID, chosen.join(QStringLiteral("; "))));
            });
        }
    });
    return app.exec();
}
