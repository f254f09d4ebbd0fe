// SPDX-License-Identifier: MIT
#include "app/app_model.h"
#include "claude/claude_permission_request.h"
#include "codex/codex_pending_request.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <thread>

using namespace quorrel;

// Registering EndedPrompt with the meta-type system lets the promptEnded spy's stored argument be
// read back with value<EndedPrompt>() in recentPromptsKeepTheNewestFifty.
Q_DECLARE_METATYPE(quorrel::EndedPrompt)

namespace {

// The prompt is derived only from the id, so two calls with the same id give equal questions, and
// the expected values built in the tests compare equal to what the model returns.
AgentQuestion question(const QString& id) {
    AgentQuestion q;
    q.id = id;
    q.prompt = QStringLiteral("Prompt of ") + id;
    return q;
}

// Every Claude request made here belongs to session "s1" and carries the single question "q1";
// pendingRequestsListClaudeThenCodex expects shown() to keep requestID as the id and that session
// as the session.
ClaudePermissionRequest claudeRequest(const QString& requestID) {
    ClaudePermissionRequest request;
    request.sessionID = QStringLiteral("s1");
    request.requestID = requestID;
    request.questions = {question(QStringLiteral("q1"))};
    return request;
}

// A numeric JSON-RPC id turns into an id such as "n:7" for 7 once shown() is applied, and the
// thread id "t1" becomes the session, as the expected values in pendingRequestsListClaudeThenCodex
// show.
CodexPendingRequest codexRequest(qint64 id) {
    CodexPendingRequest request;
    request.id = JSONRPCID::number(id);
    request.method = CodexPendingRequest::commandApprovalMethod;
    request.threadID = QStringLiteral("t1");
    request.questions = {question(QStringLiteral("t1:approval"))};
    return request;
}

// Title and updatedAt are fixed, so sessions built with the same id and state compare equal;
// changeSignals relies on this to send an identical list twice.
AgentSession session(const QString& id, AgentSessionState state) {
    AgentSession s;
    s.id = id;
    s.state = state;
    s.title = QStringLiteral("Title");
    s.updatedAt = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    return s;
}

// The fields are, in order, id, agent, display name, questions, origin and session; the display
// name follows the agent, and the question list is left empty because submit, cancel and
// goToSession only need the id and agent here.
PendingAgentRequest pending(AgentKind agent, const QString& id) {
    return PendingAgentRequest{
        id, agent,    agent == AgentKind::codex ? QStringLiteral("Codex") : QStringLiteral("Claude Code"),
        {}, Origin(), QStringLiteral("s1")};
}

} // namespace

// Each test builds its own AppModel, and the only shared state is m_dir, a temporary directory
// that lives as long as the test object.
class TestAppModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // The store points at a "Mascots" subdirectory that is never created here; freshModel checks
    // that building the model does not create it either.
    MascotAssetStore assets() const { return MascotAssetStore(m_dir.filePath(QStringLiteral("Mascots"))); }

private Q_SLOTS:
    // A new model has empty lists, the default status texts, revision 0, no upload error and no
    // handlers or installed hooks for any agent.
    void freshModel() {
        AppModel model(assets());
        QVERIFY(model.sessions().isEmpty());
        QVERIFY(model.pendingRequests().isEmpty());
        QCOMPARE(model.bridgeStatus(), QStringLiteral("Starting\u2026"));
        QCOMPARE(model.codexStatus(), QStringLiteral("Not connected"));
        QCOMPARE(model.mascotAssetRevision(), 0);
        QCOMPARE(model.mascotUploadError(), std::nullopt);
        // Every agent kind is checked, so adding a kind to allAgentKinds also requires its slots
        // to start empty and its hook status to start as notInstalled.
        for (AgentKind agent : allAgentKinds) {
            QVERIFY(!model.answerHandler(agent) && !model.cancelHandler(agent));
            QCOMPARE(model.hookStatus(agent), HookInstallStatus::notInstalled);
            QVERIFY(!model.installHooksHandler(agent) && !model.uninstallHooksHandler(agent));
        }
        QCOMPARE(model.mascotAssets().directory(), m_dir.filePath(QStringLiteral("Mascots")));
        QVERIFY(!QFileInfo::exists(model.mascotAssets().directory()));
    }

    // The merged list always puts Claude's requests before Codex's, whichever agent was set first.
    void pendingRequestsListClaudeThenCodex() {
        AppModel model(assets());
        // Codex is set first with 7 then 3, and Claude second, yet the result is R, n:7, n:3:
        // agent order is fixed, and within an agent the given order is kept.
        model.setPendingRequests(AgentKind::codex, {codexRequest(7).shown(), codexRequest(3).shown()});
        model.setPendingRequests(AgentKind::claudeCode, {claudeRequest(QStringLiteral("R")).shown()});
        const QList<PendingAgentRequest> requests = model.pendingRequests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[0], (PendingAgentRequest{QStringLiteral("R"),
                                                   AgentKind::claudeCode,
                                                   QStringLiteral("Claude Code"),
                                                   {question(QStringLiteral("q1"))},
                                                   Origin(),
                                                   QStringLiteral("s1")}));
        QCOMPARE(requests[1], (PendingAgentRequest{QStringLiteral("n:7"),
                                                   AgentKind::codex,
                                                   QStringLiteral("Codex"),
                                                   {question(QStringLiteral("t1:approval"))},
                                                   Origin(),
                                                   QStringLiteral("t1")}));
        QCOMPARE(requests[2].id, QStringLiteral("n:3")); // the registry's order, not sorted here

        // An agent's new list replaces only its own requests.
        model.setPendingRequests(AgentKind::codex, {codexRequest(5).shown()});
        // Collecting only the ids keeps the check about which requests remain and in what order.
        QStringList ids;
        for (const PendingAgentRequest& request : model.pendingRequests())
            ids.append(request.id);
        QCOMPARE(ids, (QStringList{QStringLiteral("R"), QStringLiteral("n:5")}));
        // Once Claude's list is cleared, only the Codex request remains, and it equals the value
        // of shown() as stored, unchanged by the model.
        model.setPendingRequests(AgentKind::claudeCode, {});
        QCOMPARE(model.pendingRequests(), QList<PendingAgentRequest>{codexRequest(5).shown()});
    }

    // Equal values notify nobody; the pending lists notify on every assignment.
    void changeSignals() {
        // Each spy counts emissions of one change signal from this model only.
        AppModel model(assets());
        QSignalSpy sessions(&model, &AppModel::sessionsChanged);
        QSignalSpy requests(&model, &AppModel::pendingRequestsChanged);
        QSignalSpy bridge(&model, &AppModel::bridgeStatusChanged);
        QSignalSpy codexStatus(&model, &AppModel::codexStatusChanged);
        QSignalSpy hooks(&model, &AppModel::hookStatusChanged);

        const QList<AgentSession> list = {
            session(QStringLiteral("claudeCode:a"), AgentSessionState::working)};
        // Setting the same list twice emits once, since the second assignment is equal to the
        // stored value.
        model.setSessions(list);
        model.setSessions(list);
        QCOMPARE(sessions.count(), 1);
        QList<AgentSession> changed = list;
        changed[0].questions = {question(QStringLiteral("q"))}; // a field deep inside differs
        model.setSessions(changed);
        QCOMPARE(sessions.count(), 2);

        // All four assignments are empty, yet each emits: two for Claude, one for Codex and one
        // through the overload that takes one list.
        model.setPendingRequests(AgentKind::claudeCode, {});
        model.setPendingRequests(AgentKind::claudeCode, {});
        model.setPendingRequests(AgentKind::codex, {});
        model.setPendingRequests({});
        QCOMPARE(requests.count(), 4);

        // This equals the starting bridge text, so no signal is emitted.
        model.setBridgeStatus(QStringLiteral("Starting\u2026"));
        QCOMPARE(bridge.count(), 0);
        model.setBridgeStatus(QStringLiteral("Bridge 127.0.0.1:7824"));
        model.setBridgeStatus(QStringLiteral("Bridge 127.0.0.1:7824"));
        QCOMPARE(bridge.count(), 1);
        // The default Codex text is also "Not connected", so no signal is emitted here.
        model.setCodexStatus(QStringLiteral("Not connected"));
        QCOMPARE(codexStatus.count(), 0);
        // Of these five calls only two change a stored value: Claude's move to partiallyInstalled
        // and Codex's move to installed; notInstalled is already the default and a repeat changes
        // nothing.
        model.setHookStatus(AgentKind::claudeCode, HookInstallStatus::notInstalled);
        model.setHookStatus(AgentKind::claudeCode, HookInstallStatus::partiallyInstalled);
        model.setHookStatus(AgentKind::claudeCode, HookInstallStatus::partiallyInstalled);
        model.setHookStatus(AgentKind::codex, HookInstallStatus::notInstalled);
        model.setHookStatus(AgentKind::codex, HookInstallStatus::installed);
        // Each agent's status is its own: the signal names whose changed.
        QCOMPARE(hooks.count(), 2);
        // The first signal argument is the agent whose status changed, so listeners can tell which
        // agent to refresh.
        QCOMPARE(hooks.at(0).at(0).value<AgentKind>(), AgentKind::claudeCode);
        QCOMPARE(hooks.at(1).at(0).value<AgentKind>(), AgentKind::codex);
        QCOMPARE(model.hookStatus(AgentKind::claudeCode), HookInstallStatus::partiallyInstalled);
        QCOMPARE(model.hookStatus(AgentKind::codex), HookInstallStatus::installed);

        // Properties are observable through the meta-object as well.
        QCOMPARE(model.property("bridgeStatus").toString(), QStringLiteral("Bridge 127.0.0.1:7824"));
        // Reading through QObject::property needs AgentSession lists to be registered as a
        // meta-type; the value is the last list that was set.
        QCOMPARE(model.property("sessions").value<QList<AgentSession>>(), changed);
    }

    // submit sends the answers to the handler registered for the request's agent and resolves to
    // whatever that handler replies, or to false when no handler is registered.
    void submitPicksTheAgentsSlot() {
        AppModel model(assets());
        // Records each call's request id and answers so the test can check exactly what reached
        // the handler.
        QList<std::pair<QString, AnswerMap>> calls;
        QList<AnswerPlace> places;
        // This handler replies synchronously from inside the call, which the model must still turn
        // into a finished future.
        model.setAnswerHandler(AgentKind::claudeCode, [&](const QString& id, const AnswerMap& answers,
                                                          AnswerPlace from, AppModel::AnswerReply reply) {
            calls.append({id, answers});
            places.append(from);
            reply(true);
        });
        // An AnswerMap maps a question id to its chosen values; the order "b" then "a" is compared
        // as is, so the model must pass it through unchanged.
        const AnswerMap answers = {{QStringLiteral("q1"), {QStringLiteral("b"), QStringLiteral("a")}}};

        // No Codex handler: false, and nothing is called.
        QFuture<bool> codex = model.submit(pending(AgentKind::codex, QStringLiteral("n:1")), answers);
        // The future may finish later through the event loop, so the test waits up to two seconds
        // instead of checking at once.
        QVERIFY(QTest::qWaitFor([&] { return codex.isFinished(); }, 2000));
        QCOMPARE(codex.result(), false);
        QVERIFY(calls.isEmpty());

        // With a Claude handler set, the same answers reach it and the future resolves to the
        // handler's true.
        QFuture<bool> claude = model.submit(pending(AgentKind::claudeCode, QStringLiteral("R")), answers);
        QVERIFY(QTest::qWaitFor([&] { return claude.isFinished(); }, 2000));
        QCOMPARE(claude.result(), true);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].first, QStringLiteral("R"));
        QCOMPARE(calls[0].second, answers);
        // Where the answer was given reaches the handler: the card unless the caller says otherwise.
        QFuture<bool> fromNotification = model.submit(pending(AgentKind::claudeCode, QStringLiteral("R2")),
                                                      answers, AnswerPlace::notification);
        QVERIFY(QTest::qWaitFor([&] { return fromNotification.isFinished(); }, 2000));
        // The first submit named no place and was recorded as card; the second passed notification
        // explicitly.
        QCOMPARE(places, (QList<AnswerPlace>{AnswerPlace::card, AnswerPlace::notification}));

        // A cleared slot is absent again.
        model.setAnswerHandler(AgentKind::claudeCode, {});
        // result starts as true so that the later check proves the callback actually delivered
        // false.
        bool result = true;
        bool called = false;
        // This overload reports through a callback instead of a future, and that callback is also
        // never run synchronously.
        model.submit(pending(AgentKind::claudeCode, QStringLiteral("R")), answers, [&](bool delivered) {
            result = delivered;
            called = true;
        });
        QVERIFY(!called); // never inside the call
        // Waiting spins the event loop, which is where the queued callback runs.
        QVERIFY(QTest::qWaitFor([&] { return called; }, 2000));
        QVERIFY(!result);
    }

    // Handlers reply from the services thread; the caller hears once, on its own thread, and meanwhile the
    // GUI thread keeps running.
    void replyComesBackOnTheModelThread() {
        // The handler hands its reply to a plain std::thread, as a service would, so the reply
        // arrives off the GUI thread.
        AppModel model(assets());
        // The worker is declared outside the handler so it outlives the call and can be joined at
        // the end.
        std::thread worker;
        model.setAnswerHandler(AgentKind::codex, [&](const QString&, const AnswerMap&, AnswerPlace,
                                                     AppModel::AnswerReply reply) {
            // The reply function is copied into the thread, so it must stay valid after submit has
            // returned.
            worker = std::thread([reply] {
                reply(true);
                reply(false); // a second reply is ignored
            });
        });
        // Records the thread the callback ran on, so the test can check it ran on the model's
        // thread and not the worker's.
        QThread* calledOn = nullptr;
        int calls = 0;
        bool value = false;
        model.submit(pending(AgentKind::codex, QStringLiteral("n:1")), {}, [&](bool delivered) {
            calledOn = QThread::currentThread();
            ++calls;
            value = delivered;
        });
        // The first reply is queued back to this thread and runs while qWaitFor processes events.
        QVERIFY(QTest::qWaitFor([&] { return calls > 0; }, 2000));
        // Joining makes sure the second reply has been made before the test checks that it had no
        // effect.
        worker.join();
        QCoreApplication::sendPostedEvents(); // whatever a second reply would have queued

        QCOMPARE(calls, 1);
        QVERIFY(value);
        // The callback ran on the test's own thread, not on the worker that replied.
        QCOMPARE(calledOn, QThread::currentThread());
    }

    // The prompts that ended: each is told once, as it comes, and the newest 50 are kept, newest first.
    void recentPromptsKeepTheNewestFifty() {
        // promptEnded carries each prompt as it ends, while recentPromptsChanged only says the
        // kept list changed.
        AppModel model(assets());
        QSignalSpy ended(&model, &AppModel::promptEnded);
        QSignalSpy changed(&model, &AppModel::recentPromptsChanged);
        // Sixty prompts are added, ten more than are kept; odd numbers are marked card and even
        // ones terminal.
        for (int n = 1; n <= 60; ++n) {
            EndedPrompt prompt;
            prompt.requestID = QString::number(n);
            prompt.place = n % 2 ? AnswerPlace::card : AnswerPlace::terminal;
            model.addEndedPrompt(prompt);
        }
        // Both signals fire for every prompt, including the ten whose addition pushed an older one
        // out of the list.
        QCOMPARE(ended.size(), 60);
        QCOMPARE(changed.size(), 60);
        QCOMPARE(ended.last().at(0).value<EndedPrompt>().requestID, QStringLiteral("60"));
        const QList<EndedPrompt> recent = model.recentPrompts();
        QCOMPARE(recent.size(), 50);
        // Newest first: the list runs from 60 down to 11, so prompts 1 to 10 were dropped.
        QCOMPARE(recent.first().requestID, QStringLiteral("60"));
        QCOMPARE(recent.last().requestID, QStringLiteral("11"));
    }

    // cancel routes to the agent's own cancel handler and returns a future that finishes once the
    // handler calls done.
    void cancelPicksTheAgentsSlot() {
        AppModel model(assets());
        QStringList cancelled;
        model.setCancelHandler(AgentKind::codex, [&](const QString& id, AppModel::CancelDone done) {
            cancelled.append(id);
            done();
        });
        // There is no Claude handler, yet the future still finishes and no handler is called.
        QFuture<void> absent = model.cancel(pending(AgentKind::claudeCode, QStringLiteral("R")));
        QVERIFY(QTest::qWaitFor([&] { return absent.isFinished(); }, 2000));
        QVERIFY(cancelled.isEmpty());
        QFuture<void> codex = model.cancel(pending(AgentKind::codex, QStringLiteral("s:x")));
        QVERIFY(QTest::qWaitFor([&] { return codex.isFinished(); }, 2000));
        QCOMPARE(cancelled, QStringList{QStringLiteral("s:x")});
    }

    // Every agent's install and uninstall reach its own handler and change its own status only.
    void hookActions_data() {
        // Each row gives the agent, whether to install or uninstall, the kind of handler, and the
        // expected status and bridge text afterwards.
        QTest::addColumn<AgentKind>("agent");
        QTest::addColumn<bool>("install");
        QTest::addColumn<int>("handler"); // 0 absent, 1 succeeds, 2 fails
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QString>("expectedBridge");
        // Statuses are stored as int because the column is declared as int; hookActions converts
        // them back before comparing.
        const int installed = int(HookInstallStatus::installed);
        const int partial = int(HookInstallStatus::partiallyInstalled);
        const int notInstalled = int(HookInstallStatus::notInstalled);
        // Every row starts from this bridge text, so an unchanged value means no error was
        // reported.
        const QString unchanged = QStringLiteral("Bridge 127.0.0.1:7824");
        for (AgentKind agent : allAgentKinds) {
            // Names each row by the agent's text and the case, and fills the agent column so each
            // case lists only the remaining columns.
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s, %s", qPrintable(toText(agent)), name) << agent;
            };
            // Per these rows, a missing handler or a success sets installed, or notInstalled for
            // uninstall, while a failure sets partiallyInstalled and puts "Hook install error: "
            // or "Hook uninstall error: " plus the message into the bridge status.
            row("install, no handler") << true << 0 << installed << unchanged;
            row("install succeeds") << true << 1 << installed << unchanged;
            row("install fails") << true << 2 << partial << QStringLiteral("Hook install error: disk full");
            row("uninstall, no handler") << false << 0 << notInstalled << unchanged;
            row("uninstall succeeds") << false << 1 << notInstalled << unchanged;
            row("uninstall fails") << false << 2 << partial
                                   << QStringLiteral("Hook uninstall error: disk full");
        }
    }
    // Before the action every agent is set to partiallyInstalled and the bridge to a known text,
    // so any change the action makes can be seen.
    void hookActions() {
        QFETCH(AgentKind, agent);
        QFETCH(bool, install);
        QFETCH(int, handler);
        QFETCH(int, expectedStatus);
        QFETCH(QString, expectedBridge);
        AppModel model(assets());
        model.setBridgeStatus(QStringLiteral("Bridge 127.0.0.1:7824"));
        for (AgentKind each : allAgentKinds)
            model.setHookStatus(each, HookInstallStatus::partiallyInstalled);
        int calls = 0;
        int otherCalls = 0;
        // With handler 0 the slot stays empty, which is the "no handler" case.
        AppModel::HookHandler slot;
        if (handler == 1)
            slot = [&] {
                ++calls;
                return Result<void>();
            };
        if (handler == 2)
            slot = [&] {
                ++calls;
                return Result<void>(Error{Error::other, QStringLiteral("disk full")});
            };
        // Counts any call that reaches a handler other than the one under test; it must stay at
        // zero.
        const AppModel::HookHandler otherSlot = [&] {
            ++otherCalls;
            return Result<void>();
        };
        // Every agent first gets the counting handlers, then the tested agent's slot for this
        // action is replaced below.
        for (AgentKind other : allAgentKinds) {
            model.setInstallHooksHandler(other, otherSlot);
            model.setUninstallHooksHandler(other, otherSlot);
        }
        if (install) {
            model.setInstallHooksHandler(agent, slot);
            model.installHooks(agent);
        } else {
            model.setUninstallHooksHandler(agent, slot);
            model.uninstallHooks(agent);
        }
        // The tested handler runs once when present, and no handler of any other agent or of the
        // other action runs.
        QCOMPARE(calls, handler == 0 ? 0 : 1);
        QCOMPARE(otherCalls, 0);
        QCOMPARE(int(model.hookStatus(agent)), expectedStatus);
        for (AgentKind other : allAgentKinds) {
            if (other != agent)
                QCOMPARE(model.hookStatus(other), HookInstallStatus::partiallyInstalled);
        }
        QCOMPARE(model.bridgeStatus(), expectedBridge);
    }

    // Uses its own temporary directory, so the files saved here do not reach the store that other
    // tests point at through m_dir.
    void mascotActions() {
        QTemporaryDir dir;
        AppModel model(MascotAssetStore(dir.filePath(QStringLiteral("Mascots"))));
        QSignalSpy revision(&model, &AppModel::mascotAssetRevisionChanged);
        QSignalSpy uploadError(&model, &AppModel::mascotUploadErrorChanged);
        const QString unsupported = QStringLiteral("Unsupported file type. Use PNG, JPG, GIF, MP4, or MOV.");

        // A .webp file is refused with the fixed unsupported-type message.
        model.saveMascotAsset(dir.filePath(QStringLiteral("cat.webp")), AgentSessionState::idle);
        QCOMPARE(model.mascotUploadError(), unsupported);
        // A second failure with another reason keeps the newer message.
        model.saveMascotAsset(dir.filePath(QStringLiteral("missing.png")), AgentSessionState::idle);
        QVERIFY(model.mascotUploadError().has_value());
        // A missing file gives a different message, naming the file, and it replaces the earlier
        // one.
        QVERIFY(model.mascotUploadError()->contains(QStringLiteral("missing.png")));
        QCOMPARE(model.mascotAssetRevision(), 0);
        QCOMPARE(revision.count(), 0);
        // Both failures changed the error text, so it emitted twice, and neither one raised the
        // revision.
        QCOMPARE(uploadError.count(), 2);

        // The file has a .gif name and starts with a GIF header, which the store accepts as an
        // asset.
        QFile file(dir.filePath(QStringLiteral("a.gif")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("GIF89a");
        file.close();
        model.saveMascotAsset(file.fileName(), AgentSessionState::working);
        // A successful save clears the earlier error and raises the revision from 0 to 1.
        QCOMPARE(model.mascotUploadError(), std::nullopt);
        QCOMPARE(model.mascotAssetRevision(), 1);
        QCOMPARE(revision.count(), 1);
        QVERIFY(model.mascotAssets().asset(AgentSessionState::working).has_value());

        // Reset removes the working-state asset and raises the revision again.
        model.resetMascotAsset(AgentSessionState::working);
        QCOMPARE(model.mascotAssetRevision(), 2);
        QCOMPARE(model.mascotAssets().asset(AgentSessionState::working), std::nullopt);
        // Resetting an empty slot still succeeds and still raises the revision.
        model.resetMascotAsset(AgentSessionState::working);
        QCOMPARE(model.mascotAssetRevision(), 3);
        QCOMPARE(revision.count(), 3);
    }

    // Each call ends in one wentToSession, later: the handler's outcome for a known session (even when the
    // handler answers twice), where it is without a handler, and that it ended for an unknown key.
    void goToSession_data() {
        // Columns: whether a go-to handler is set, the session key asked for, and the expected
        // reached flag, location text and number of handler calls.
        QTest::addColumn<bool>("withHandler");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("reached");
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("handled");
        // A known session with a handler reports the handler's first answer, and the handler runs
        // once.
        QTest::newRow("handler") << true << QStringLiteral("claudeCode:s1") << true
                                 << QStringLiteral("tmux pane %3 in session work, window 1") << 1;
        // Without a handler the model reports reached as false and builds the location text from
        // the session's pid.
        QTest::newRow("no handler") << false << QStringLiteral("claudeCode:s1") << false
                                    << QStringLiteral("terminal window of pid 4242") << 0;
        // An unknown key never reaches the handler, and the reply says the session has ended.
        QTest::newRow("unknown session") << true << QStringLiteral("claudeCode:gone") << false
                                         << QStringLiteral("This session has ended.") << 0;
    }
    void goToSession() {
        QFETCH(bool, withHandler);
        QFETCH(QString, key);
        QFETCH(bool, reached);
        QFETCH(QString, location);
        QFETCH(int, handled);
        AppModel model(assets());
        // The pid 4242 is what the no-handler row expects to see in the location text.
        AgentSession s = session(QStringLiteral("claudeCode:s1"), AgentSessionState::needsInput);
        s.pid = 4242;
        model.setSessions({s});
        QList<AgentSession> asked;
        if (withHandler)
            model.setGoToSessionHandler([&asked](const AgentSession& which, AppModel::GoToSessionDone done) {
                asked.append(which);
                done(true, QStringLiteral("tmux pane %3 in session work, window 1"));
                done(false, QStringLiteral("a second answer"));
            });
        // The spy is created after setSessions, so it sees only what goToSession emits.
        QSignalSpy went(&model, &AppModel::wentToSession);
        model.goToSession(key);
        QCOMPARE(went.count(), 0); // never from inside the call
        // QTRY_COMPARE runs the event loop until the queued signal arrives.
        QTRY_COMPARE(went.count(), 1);
        // The arguments are, in order, the key, whether the session was reached, and the location
        // or reason text.
        QCOMPARE(went.first().at(0).toString(), key);
        QCOMPARE(went.first().at(1).toBool(), reached);
        QCOMPARE(went.first().at(2).toString(), location);
        QCOMPARE(asked.size(), handled);
        if (handled > 0)
            QCOMPARE(asked.first(), s);
        // Processing the remaining events shows that the handler's second answer did not queue a
        // second signal.
        QCoreApplication::processEvents();
        QCOMPARE(went.count(), 1);
    }
};

// A GUI-less main provides the QCoreApplication event loop that the queued replies and signals
// need.
QTEST_GUILESS_MAIN(TestAppModel)
#include "test_app_model.moc"
