// SPDX-License-Identifier: MIT
// A Claude Code permission prompt on the desktop, timed from end to end:
//   1. from the installed permission hook script starting to the prompt's card being on screen;
//   2. from the click on the card's first answer to the hook sender having printed the decision and exited
//      (Claude Code runs the tool as soon as it has read it).
//
// Everything is the real thing except Claude Code and the screen: the coordinator with its services thread,
// the bridge on a free loopback port, the model, and the desktop shell with the mascot window and its
// questions panel, on the offscreen platform unless QT_QPA_PLATFORM says otherwise. The hooks are installed
// with the real installer into a temporary home and support folder, the sender copied beside the scripts.
// A client thread plays Claude Code: it notes CLOCK_MONOTONIC just before it spawns `sh -c <permission
// script>`, writes a captured PermissionRequest payload (Bash, Edit, Write, WebFetch and ExitPlanMode in
// turn, each with a session and prompt id of its own) to its standard input, reads its standard output to the
// end and waits for it; then it ends the session through the event script with a SessionEnd payload, so that
// the model holds a handful of sessions as in real use, not hundreds. One prompt at a time, each after the
// card of the one before has gone and a pause.
//
// "On screen" is the card's first paint event once it has its place in the panel's column (as wide as the
// column) and a part of it is visible in the window. The click comes `--think-ms` after the card's answers
// are free (a card holds them for a moment after it appears): the card's default answer button is clicked,
// which submits the answer through the model as a user's click does. The clock is system-wide, so the notes
// of the three threads and of the child compare directly.
//
//   bench_claude_approval [--prompts=N] [--warmup=N] [--gap-ms=MS] [--think-ms=MS]
// Google Benchmark options (scripts/bench passes some) are ignored.

#include "app/app_coordinator.h"
#include "app/app_model.h"
#include "bench_support.h"
#include "claude/claude_hook_installer.h"
#include "claude/claude_pending_request_registry.h"
#include "hooks/hook_script.h"
#include "look/choice_button.h"
#include "look/gui_resources.h"
#include "mascot/mascot_window_controller.h"
#include "mascot/video_mascot_widget.h"
#include "ui/desktop_shell.h"
#include "ui/pending_request_card.h"
#include "ui/questions_panel.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QLayout>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quorrel;
using quorrel::bench::loadAverage;
using quorrel::bench::monotonicNs;
using quorrel::bench::percentile;
using json = nlohmann::ordered_json;

namespace {

struct Options {
    int prompts = 200;
    int warmup = 20;
    int gapMs = 100;
    int thinkMs = 50;
};

Options parse(const QStringList& arguments) {
    Options options;
    for (const QString& argument : arguments) {
        const auto value = [&argument] { return argument.mid(argument.indexOf(u'=') + 1).toInt(); };
        if (argument.startsWith(u"--prompts="))
            options.prompts = std::max(1, value());
        else if (argument.startsWith(u"--warmup="))
            options.warmup = std::max(0, value());
        else if (argument.startsWith(u"--gap-ms="))
            options.gapMs = std::max(0, value());
        else if (argument.startsWith(u"--think-ms="))
            options.thinkMs = std::max(0, value());
    }
    return options;
}

// The captured payloads the prompts take in turn.
const char* const toolPayloads[] = {
    "PermissionRequest-Bash.A-bash-star.json",         "PermissionRequest-Edit.A-edit-star.json",
    "PermissionRequest-Write.A-write-star.json",       "PermissionRequest-WebFetch.A-webfetch-star.json",
    "PermissionRequest-ExitPlanMode.A-plan-star.json",
};
constexpr const char* sessionEndPayload = "SessionEnd.A-bash-star.json";

// One prompt's way. Times are CLOCK_MONOTONIC in ns, 0 while it has not happened. Each is written by one
// thread only and read once every thread is done.
struct Prompt {
    QString tool;
    QString sessionID;
    QByteArray payload;
    QByteArray sessionEnd;

    qint64 spawnedAt = 0;    // client: just before the hook script is spawned
    qint64 registeredAt = 0; // services: the registry's published list holds the request
    qint64 modelAt = 0;      // GUI: AppModel's pending list holds it
    qint64 builtAt = 0;      // GUI: the questions panel has its card
    qint64 paintedAt = 0;    // GUI: the card's first paint in its place in the window
    qint64 clickedAt = 0;    // GUI: just before the default answer is clicked
    qint64 resolvedAt = 0;   // services: the registry's published list no longer holds it
    qint64 printedAt = 0;    // client: the decision has come out of the hook's standard output
    qint64 exitedAt = 0;     // client: the hook script's process has been waited for
    QByteArray decision;
};

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `captured` with this prompt's own ids: the session and the prompt. The transcript is a file of its own in
// `transcripts`, as Claude Code keeps one per session.
QByteArray withIDs(const QByteArray& captured, const QString& sessionID, const QString& transcripts) {
    json payload = json::parse(captured.toStdString(), nullptr, false);
    if (!payload.is_object())
        return {};
    payload["session_id"] = sessionID.toStdString();
    if (payload.contains("transcript_path"))
        payload["transcript_path"] =
            QString(transcripts + u'/' + sessionID + QStringLiteral(".jsonl")).toStdString();
    if (payload.contains("prompt_id"))
        payload["prompt_id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    if (payload.contains("tool_use_id"))
        payload["tool_use_id"] = "toolu_" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    return QByteArray::fromStdString(payload.dump());
}

// The environment Claude Code gives a hook: ours, for an attended session, with CLAUDE_PID naming a live
// process (this one) as Claude Code's own pid would.
std::vector<std::string> hookEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("CLAUDE_PID=", 0) != 0 && text.rfind("CLAUDE_CODE_SESSION_ATTENDED=", 0) != 0)
            entries.push_back(text);
    }
    entries.push_back("CLAUDE_PID=" + std::to_string(::getpid()));
    return entries;
}

// A hook run as Claude Code runs it: `sh -c <command>` in a process group of its own, the payload on a pipe
// to its standard input, its standard output on a pipe to us, standard error discarded.
class HookRun {
public:
    HookRun(const std::string& command, const std::vector<std::string>& environment)
        : m_command(command), m_environment(environment) {}

    // Spawns it and writes `payload`; `spawnedAt` gets the clock just before the spawn. False if it could not
    // be started.
    bool start(const QByteArray& payload, qint64* spawnedAt) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);

        std::string shell = "sh";
        std::string dashC = "-c";
        std::string command = m_command;
        char* argv[] = {shell.data(), dashC.data(), command.data(), nullptr};
        std::vector<std::string> environment = m_environment;
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        *spawnedAt = monotonicNs();
        const int spawned = ::posix_spawn(&m_pid, "/bin/sh", &actions, &attributes, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(input[0]);
        ::close(output[1]);
        m_output = output[0];
        if (spawned != 0) {
            m_pid = -1;
            ::close(input[1]);
            return false;
        }
        // Far below a pipe's capacity, so this never waits for the child.
        const bool written = ::write(input[1], payload.constData(), size_t(payload.size())) == payload.size();
        ::close(input[1]);
        return written;
    }

    // Reads standard output to its end and waits for the process; `printedAt` gets the clock when the first
    // bytes came out, `exitedAt` when the process had been waited for. After `timeoutMs` without the end, the
    // process group is killed and the result is false.
    bool finish(int timeoutMs, QByteArray* printed, qint64* printedAt, qint64* exitedAt) {
        const qint64 deadline = monotonicNs() + qint64(timeoutMs) * 1'000'000;
        bool ended = false;
        while (!ended) {
            const qint64 left = (deadline - monotonicNs()) / 1'000'000;
            pollfd ready{m_output, POLLIN, 0};
            if (left <= 0 || ::poll(&ready, 1, int(left)) == 0)
                break;
            char buffer[4096];
            const ssize_t got = ::read(m_output, buffer, sizeof buffer);
            if (got > 0) {
                if (printed->isEmpty())
                    *printedAt = monotonicNs();
                printed->append(buffer, got);
            } else if (got == 0 || errno != EINTR) {
                ended = true;
            }
        }
        ::close(m_output);
        m_output = -1;
        if (!ended)
            ::kill(-m_pid, SIGKILL);
        int status = 0;
        const bool waited = ::waitpid(m_pid, &status, 0) == m_pid;
        *exitedAt = monotonicNs();
        return ended && waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string m_command;
    const std::vector<std::string>& m_environment;
    pid_t m_pid = -1;
    int m_output = -1;
};

bool isAllowDecision(const QByteArray& printed) {
    const json decision = json::parse(printed.toStdString(), nullptr, false);
    return decision.is_object() && decision.contains("hookSpecificOutput") &&
           decision["hookSpecificOutput"].value("hookEventName", std::string()) == "PermissionRequest" &&
           decision["hookSpecificOutput"].contains("decision") &&
           decision["hookSpecificOutput"]["decision"].value("behavior", std::string()) == "allow";
}

// Calls `painted` with each watched card painted in its place: as wide as the panel's column allows and at
// least partly visible in the window.
class CardPaintWatcher : public QObject {
public:
    explicit CardPaintWatcher(std::function<void(PendingRequestCard*)> painted)
        : m_painted(std::move(painted)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* card = static_cast<PendingRequestCard*>(watched);
            QWidget* column = card->parentWidget();
            const QMargins margins =
                column && column->layout() ? column->layout()->contentsMargins() : QMargins();
            const bool inPlace = column && card->height() > 0 &&
                                 card->width() == column->width() - margins.left() - margins.right();
            if (inPlace && card->isVisible() && !card->visibleRegion().isEmpty()) {
                card->removeEventFilter(this);
                m_painted(card);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(PendingRequestCard*)> m_painted;
};

struct Figures {
    std::vector<double> values;
    void add(qint64 from, qint64 to) {
        if (from != 0 && to != 0)
            values.push_back(double(to - from) / 1e6);
    }
    void print(const char* label) const {
        std::printf("  %-58s p50 %7.2f  p99 %7.2f  max %7.2f ms\n", label, percentile(values, 0.5),
                    percentile(values, 0.99), percentile(values, 1.0));
    }
};

int fail(const char* what) {
    std::fprintf(stderr, "bench_claude_approval: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // The benchmark never touches the user's own configuration, and needs no display.
    QTemporaryDir dir;
    if (!dir.isValid())
        return fail("no temporary directory");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, QFile::encodeName(dir.filePath(QString::fromLatin1(name))));
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    if (!QDir().mkdir(runtime) ||
        !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return fail("cannot make the runtime folder");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    initGuiResources();
    const Options options = parse(QCoreApplication::arguments().mid(1));
    const int total = options.warmup + options.prompts;

    const QString payloads = QStringLiteral(CLAUDE_TOOL_PAYLOADS);
    std::vector<QByteArray> captured;
    for (const char* name : toolPayloads)
        captured.push_back(readFile(payloads + u'/' + QString::fromLatin1(name)));
    const QByteArray capturedEnd = readFile(payloads + u'/' + QString::fromLatin1(sessionEndPayload));
    // The session transcripts exist (empty), so that following them costs what it costs with Claude Code.
    const QString transcripts = dir.filePath(QStringLiteral("home/.claude/projects/-home-ada-proj"));
    if (!QDir().mkpath(transcripts))
        return fail("cannot make the transcript folder");
    std::vector<Prompt> prompts(static_cast<size_t>(total));
    QHash<QString, int> promptOfSession;
    for (int i = 0; i < total; ++i) {
        Prompt& prompt = prompts[size_t(i)];
        const size_t kind = size_t(i) % captured.size();
        prompt.tool = QString::fromLatin1(toolPayloads[kind]).section(u'-', 1).section(u'.', 0, 0);
        prompt.sessionID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        prompt.payload = withIDs(captured[kind], prompt.sessionID, transcripts);
        prompt.sessionEnd = withIDs(capturedEnd, prompt.sessionID, transcripts);
        QFile transcript(transcripts + u'/' + prompt.sessionID + QStringLiteral(".jsonl"));
        if (prompt.payload.isEmpty() || prompt.sessionEnd.isEmpty() || !transcript.open(QIODevice::WriteOnly))
            return fail("cannot prepare the payloads and transcripts");
        promptOfSession.insert(prompt.sessionID, i);
    }

    AppCoordinatorOptions coordinatorOptions = quorrel::bench::benchCoordinatorOptions(dir);
    const quint16 port = coordinatorOptions.port;

    QObject servicesWatcher; // the registry's second subscriber, on the services thread
    AppModel model(MascotAssetStore(dir.filePath(QStringLiteral("Mascots"))));
    AppCoordinator coordinator(&model, coordinatorOptions);

    // The client thread starts the next prompt once the model holds no request.
    std::mutex idleMutex;
    std::condition_variable idleChanged;
    bool modelIdle = true;

    // Connected before the desktop shell exists, so that it runs before the questions panel follows the
    // change.
    QHash<QString, int> promptOfRequest;
    QObject::connect(&model, &AppModel::pendingRequestsChanged, &model, [&] {
        const qint64 now = monotonicNs();
        const QList<PendingAgentRequest> pending = model.pendingRequests();
        for (const PendingAgentRequest& request : pending) {
            const int index = promptOfSession.value(request.sessionID, -1);
            if (index >= 0 && !promptOfRequest.contains(request.id)) {
                promptOfRequest.insert(request.id, index);
                prompts[size_t(index)].modelAt = now;
            }
        }
        {
            const std::lock_guard lock(idleMutex);
            modelIdle = pending.isEmpty();
        }
        idleChanged.notify_all();
    });

    DesktopShell shell(&model,
                       [&coordinator](std::function<void()> done) { coordinator.stop(std::move(done)); });
    auto* panel = qobject_cast<QuestionsPanel*>(shell.mascotWindow()->widget()->sidePanel());
    if (!panel)
        return fail("the mascot window has no questions panel");

    CardPaintWatcher watcher([&](PendingRequestCard* card) {
        const int index = promptOfRequest.value(card->request().id, -1);
        if (index < 0)
            return;
        prompts[size_t(index)].paintedAt = monotonicNs();
        const auto think = [&prompts, &options, index, card] {
            QTimer::singleShot(options.thinkMs, card, [&prompts, index, card] {
                const QList<ChoiceButton*> buttons = card->findChildren<ChoiceButton*>();
                const auto chosen =
                    std::find_if(buttons.begin(), buttons.end(),
                                 [](const ChoiceButton* button) { return button->isDefault(); });
                if (chosen == buttons.end())
                    return;
                prompts[size_t(index)].clickedAt = monotonicNs();
                (*chosen)->click();
            });
        };
        if (!card->choiceHold()->isHolding()) {
            think();
            return;
        }
        auto freed = std::make_shared<QMetaObject::Connection>();
        *freed = QObject::connect(card->choiceHold(), &ChoiceHold::holdingChanged, card,
                                  [freed, think](bool holding) {
                                      if (holding)
                                          return;
                                      QObject::disconnect(*freed);
                                      think();
                                  });
    });
    // After the panel and the mascot widget have followed the change: the card is there.
    QObject::connect(&model, &AppModel::pendingRequestsChanged, &model, [&] {
        const qint64 now = monotonicNs();
        for (PendingRequestCard* card : panel->cards()) {
            const int index = promptOfRequest.value(card->request().id, -1);
            if (index >= 0 && prompts[size_t(index)].builtAt == 0) {
                prompts[size_t(index)].builtAt = now;
                card->installEventFilter(&watcher);
            }
        }
    });
    shell.show();

    std::thread client;
    std::atomic<bool> clientDone{false};
    std::atomic<int> failures{0};
    QString loadBefore;
    QString loadAfter;
    const std::vector<std::string> environment = hookEnvironment();

    coordinator.start(DemoState::off, [&] {
        if (!model.bridgeStatus().startsWith(QStringLiteral("Bridge 127.0.0.1:"))) {
            std::fprintf(stderr, "%s\n", qPrintable(model.bridgeStatus()));
            shell.quit(1);
            return;
        }
        const QString token =
            QString::fromLatin1(readFile(coordinatorOptions.supportFolder + QStringLiteral("/bridge.token")))
                .trimmed();
        ClaudeHookInstaller installer =
            ClaudeHookInstaller::forFolders(coordinatorOptions.homeFolder, coordinatorOptions.supportFolder);
        installer.setBuiltSender(QStringLiteral(QUORREL_HOOK_SENDER));
        if (token.isEmpty() || !installer.install(token, port)) {
            std::fprintf(stderr, "bench_claude_approval: cannot install the hooks\n");
            shell.quit(1);
            return;
        }

        ClaudePendingRequestRegistry* registry = coordinator.claudeRegistry();
        servicesWatcher.moveToThread(coordinator.servicesThread());
        QMetaObject::invokeMethod(registry, [&, registry] {
            registry->subscribe(
                &servicesWatcher,
                [&, held = QSet<int>()](const ClaudePendingRequestRegistry::Snapshot& pending) mutable {
                    const qint64 now = monotonicNs();
                    QSet<int> present;
                    for (const ClaudePermissionRequest& request : pending) {
                        const int index = promptOfSession.value(request.sessionID, -1);
                        if (index < 0)
                            continue;
                        present.insert(index);
                        if (prompts[size_t(index)].registeredAt == 0)
                            prompts[size_t(index)].registeredAt = now;
                    }
                    for (const int index : std::as_const(held))
                        if (!present.contains(index) && prompts[size_t(index)].resolvedAt == 0)
                            prompts[size_t(index)].resolvedAt = now;
                    held = present;
                },
                SnapshotDelivery::every);
        });

        const std::string permissionHook =
            HookScript::shellQuote(installer.permissionScriptPath()).toStdString();
        const std::string eventHook = HookScript::shellQuote(installer.scriptPath()).toStdString();
        loadBefore = loadAverage();
        client = std::thread([&, permissionHook, eventHook] {
            for (int i = 0; i < total && failures == 0; ++i) {
                {
                    std::unique_lock lock(idleMutex);
                    idleChanged.wait_for(lock, std::chrono::seconds(10), [&] { return modelIdle; });
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(options.gapMs));
                Prompt& prompt = prompts[size_t(i)];
                HookRun permission(permissionHook, environment);
                if (!permission.start(prompt.payload, &prompt.spawnedAt) ||
                    !permission.finish(30'000, &prompt.decision, &prompt.printedAt, &prompt.exitedAt) ||
                    !isAllowDecision(prompt.decision)) {
                    std::fprintf(stderr, "bench_claude_approval: prompt %d (%s) got %s\n", i,
                                 qPrintable(prompt.tool),
                                 prompt.decision.isEmpty() ? "no decision" : prompt.decision.constData());
                    ++failures;
                }
                QByteArray ignored;
                qint64 unused = 0;
                HookRun end(eventHook, environment);
                if (!end.start(prompt.sessionEnd, &unused) || !end.finish(30'000, &ignored, &unused, &unused))
                    ++failures;
            }
            clientDone = true;
        });
        auto* poll = new QTimer(&app);
        poll->start(50);
        QObject::connect(poll, &QTimer::timeout, &app, [&, poll] {
            if (!clientDone)
                return;
            poll->stop();
            client.join();
            loadAfter = loadAverage();
            shell.quit(0);
        });
    });

    const int status = app.exec();
    if (client.joinable())
        client.join();
    if (status != 0)
        return status;

    Figures toCard, toRegistry, toModel, toBuilt, toPainted;
    Figures toPrinted, toExited, toResolved, resolvedToPrinted;
    QHash<QString, Figures> toCardByTool;
    int incomplete = 0;
    for (int i = options.warmup; i < total; ++i) {
        const Prompt& p = prompts[size_t(i)];
        if (p.spawnedAt == 0 || p.paintedAt == 0 || p.clickedAt == 0 || p.exitedAt == 0) {
            ++incomplete;
            continue;
        }
        toCard.add(p.spawnedAt, p.paintedAt);
        toCardByTool[p.tool].add(p.spawnedAt, p.paintedAt);
        toRegistry.add(p.spawnedAt, p.registeredAt);
        toModel.add(p.registeredAt, p.modelAt);
        toBuilt.add(p.modelAt, p.builtAt);
        toPainted.add(p.builtAt, p.paintedAt);
        toPrinted.add(p.clickedAt, p.printedAt);
        toExited.add(p.clickedAt, p.exitedAt);
        toResolved.add(p.clickedAt, p.resolvedAt);
        resolvedToPrinted.add(p.resolvedAt, p.printedAt);
    }

    std::printf("Claude Code permission prompts on the desktop (%s platform): %d measured after %d warm-up, "
                "%d ms apart, click %d ms after the card's answers are free\n",
                qPrintable(QGuiApplication::platformName()), options.prompts, options.warmup, options.gapMs,
                options.thinkMs);
    std::printf("load average %s before, %s after; %d failed, %d incomplete\n", qPrintable(loadBefore),
                qPrintable(loadAfter), int(failures), incomplete);
    std::printf("hook script started -> card on screen (first paint in its place)\n");
    toCard.print("total");
    toRegistry.print("script started -> registry holds it (services thread)");
    toModel.print("registry -> AppModel holds it (GUI thread)");
    toBuilt.print("AppModel -> card built and shown by the questions panel");
    toPainted.print("card built -> first paint in its place");
    for (const char* name : toolPayloads) {
        const QString tool = QString::fromLatin1(name).section(u'-', 1).section(u'.', 0, 0);
        toCardByTool[tool].print(qPrintable(QStringLiteral("total, %1 only").arg(tool)));
    }
    std::printf("click -> the tool runs (the hook's process has printed the decision and exited)\n");
    toExited.print("total: click -> hook process exited");
    toPrinted.print("click -> decision printed");
    toResolved.print("click -> registry no longer holds it (services thread)");
    resolvedToPrinted.print("registry -> decision printed (hook sender)");
    return failures == 0 && incomplete == 0 ? 0 : 1;
}
