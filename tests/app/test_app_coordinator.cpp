// SPDX-License-Identifier: MIT
// Over 400 lines: one test program per class; the coordinator is tested with its real services, and the cases
// share that rig.
#include "app/app_coordinator.h"
#include "app/app_model.h"
#include "app/notification_settings.h"
#include "app_test_support.h"
#include "bridge/installation_token_store.h"
#include "claude/claude_pending_request_registry.h"
#include "codex/codex_app_server_controller.h"
#include "codex/fake_codex.h"
#include "model/agent_event.h"
#include "model/agent_session_store.h"
#include "support/claude_permission_body.h"
#include "support/manual_timers.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace quorrel;
using namespace quorrel::testing;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// Upper bound, in milliseconds, for every wait in these cases; a wait that runs out fails the
// check it guards instead of hanging the program.
constexpr int waitMs = 10000;

// Builds the JSON body of a Claude Code hook event for one session and kind; the cwd and title set
// here are what the notification text checked in hookEventReachesTheModel is made from: the
// folder's last part "proj", a middle dot, then the title.
QByteArray eventBody(const QString& sessionID, AgentEventKind kind) {
    AgentEvent event = AgentEvent::make(AgentKind::claudeCode, sessionID, kind);
    event.cwd = QStringLiteral("/home/ada/proj");
    event.title = QStringLiteral("Refactor the parser");
    return QByteArray::fromStdString(event.toJson().dump());
}

// Linear search of the model's sessions by full id, which these cases write as agent kind, colon,
// session id (for example "claudeCode:s1"); returns a copy, so a case can compare it with a later
// lookup as answerAfterTheTimeoutIsRefused does.
std::optional<AgentSession> findSession(const AppModel& model, const QString& id) {
    for (const AgentSession& session : model.sessions())
        if (session.id == id)
            return session;
    return std::nullopt;
}

// Runs `work` on the services thread and waits for it (tests only: the application never waits like this).
template <typename F> auto onServices(AppCoordinator& coordinator, F work) {
    using R = decltype(work());
    // Value-initialized, so R must be default-constructible; the lambda below writes it by
    // reference, which holds only because the blocking call returns after the lambda has run.
    R result{};
    // The store is the context object, so the lambda is queued to the thread the store lives on;
    // BlockingQueuedConnection parks this thread until it has run, which is why this must never be
    // called from that thread itself.
    QMetaObject::invokeMethod(
        coordinator.store(), [&] { result = work(); }, Qt::BlockingQueuedConnection);
    return result;
}

// Lets what the services thread has in hand finish and what it posted to this thread arrive: whatever would
// reach the model from what was done so far has reached it when this returns.
void settle(AppCoordinator& coordinator) {
    // A no-op round trip: when it returns, everything queued on the services thread before it has
    // run, including whatever that work posted toward this thread.
    onServices(coordinator, [] { return true; });
    // Several passes, so events posted while earlier posted events were being handled are
    // delivered too.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
}

// One coordinator with the real services, on a free port and temporary folders.
class Rig {
public:
    // The permission timeout defaults to 290 seconds, far beyond any wait here, so requests do not
    // time out unless a case passes a short one, as answerAfterTheTimeoutIsRefused does with 300
    // ms.
    explicit Rig(bool startCodex = false,
                 std::chrono::milliseconds permissionTimeout = std::chrono::seconds(290)) {
        // Both folders sit inside the temporary dir and go with it; home is made now, support is
        // left for the coordinator to create (bridgeFailure makes it itself to plant a token file
        // first).
        support = dir.filePath(QStringLiteral("support"));
        home = dir.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        // The port was free when asked; bridgeFailure binds it on purpose before start to make the
        // bridge fail.
        options.port = freePort();
        options.supportFolder = support;
        options.homeFolder = home;
        options.runtimeFolder = dir.filePath(QStringLiteral("run")); // the remote hosts' status file
        options.startCodex = startCodex;
        options.permissionTimeout = permissionTimeout;
        // Equal to waitMs, the time stop() below allows its completion callback.
        options.shutdownWait = std::chrono::seconds(10);
        // Every sender the coordinator makes shares the one record through a copied shared_ptr, so
        // the test keeps reading posts after the sender itself belongs to the coordinator.
        options.makeNotificationSender = [record = notifications] {
            return std::make_unique<RecordingSender>(record);
        };
        // The model is made now but the coordinator only in create(), so a case can still change
        // options (timers, codexHome, startCodex) after building the rig.
        model = std::make_unique<AppModel>(MascotAssetStore(dir.filePath(QStringLiteral("Mascots"))));
    }

    // Construction alone hands over the model and options; notificationSettingsAreKept saves and
    // reloads settings without ever calling start().
    void create() { coordinator = std::make_unique<AppCoordinator>(model.get(), options); }

    // Creates the coordinator if no case did, then returns whether the completion callback ran
    // within waitMs; qWaitFor keeps this thread's event loop turning meanwhile. A start on an
    // already running coordinator calls back at once, as secondStartDoesNothing checks.
    bool start(DemoState state = DemoState::off) {
        if (!coordinator)
            create();
        bool done = false;
        coordinator->start(state, [&] { done = true; });
        return QTest::qWaitFor([&] { return done; }, waitMs);
    }

    // Same pattern for stop; cases check the port right after, so by the callback the listener is
    // expected to be closed.
    bool stop() {
        bool done = false;
        coordinator->stop([&] { done = true; });
        return QTest::qWaitFor([&] { return done; }, waitMs);
    }

    // The token the bridge uses, read from support/bridge.token and trimmed; a missing or
    // unreadable file gives an empty string, and HttpExchange then sends no Authorization header.
    QString token() const {
        QFile file(support + QStringLiteral("/bridge.token"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
    }

    // The token file is read again on every post, so a case that replaces it sends the new token
    // on its next request.
    std::unique_ptr<HttpExchange> post(const QByteArray& path, const QByteArray& body) {
        return std::make_unique<HttpExchange>(options.port, "POST", path, body, token());
    }

    // Declared first, so it is destroyed last, after the coordinator and model that work inside
    // its folders.
    QTemporaryDir dir;
    QString support;
    QString home;
    AppCoordinatorOptions options;
    // The rig keeps its own reference, so the record outlives the coordinator and the senders it
    // destroys.
    std::shared_ptr<RecordedNotifications> notifications = std::make_shared<RecordedNotifications>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AppCoordinator> coordinator;
};

} // namespace

// Every case builds its own Rig, so no coordinator, port or folder carries over from one case to
// the next.
class TestAppCoordinator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // End to end: HTTP POST to the bridge, store update on the services thread, publication to the
    // model on this thread, and a notification from the notification coordinator.
    void hookEventReachesTheModel() {
        Rig rig;
        QVERIFY(rig.start());
        QCOMPARE(rig.model->bridgeStatus(), QStringLiteral("Bridge 127.0.0.1:%1").arg(rig.options.port));
        // startCodex defaults to false in the rig, so the Codex controller never connects.
        QCOMPARE(rig.model->codexStatus(), QStringLiteral("Not connected")); // Codex left out here

        auto started =
            rig.post("/v1/events", eventBody(QStringLiteral("s1"), AgentEventKind::sessionStarted));
        QVERIFY(started->waitForResponse());
        // The reply says nothing about whether the model has the session yet, so it is polled for
        // below.
        QCOMPARE(started->status(), 202);
        QVERIFY(QTest::qWaitFor(
            [&] { return findSession(*rig.model, QStringLiteral("claudeCode:s1")).has_value(); }, waitMs));
        // Same session id, so the existing session changes state rather than a second one
        // appearing.
        auto working = rig.post("/v1/events", eventBody(QStringLiteral("s1"), AgentEventKind::workStarted));
        QVERIFY(working->waitForResponse());
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto session = findSession(*rig.model, QStringLiteral("claudeCode:s1"));
                return session && session->state == AgentSessionState::working;
            },
            waitMs));
        // The notification coordinator follows the store on its own, on the services thread.
        QTRY_COMPARE_WITH_TIMEOUT(rig.notifications->snapshot(),
                                  (QList<QStringList>{{QStringLiteral("Claude Code started working"),
                                                       QStringLiteral("proj \u00b7 Refactor the parser")}}),
                                  waitMs);
        // Stopping must release the listening port, checked straight after the callback.
        QVERIFY(rig.stop());
        QVERIFY(portIsFree(rig.options.port));
    }

    // The installer handlers act on the temporary home, with the bridge's token and port.
    void installersAreWired() {
        Rig rig;
        QVERIFY(rig.start());
        // Before any install every agent reports not installed, yet start() has already set both
        // install and uninstall handlers on the model.
        for (AgentKind agent : allAgentKinds) {
            QCOMPARE(rig.model->hookStatus(agent), HookInstallStatus::notInstalled);
            QVERIFY(rig.model->installHooksHandler(agent) && rig.model->uninstallHooksHandler(agent));
        }
        // Writes into the temporary home's .claude/settings.json; the bridge status stays the
        // plain address, unlike the error path in bridgeFailure.
        rig.model->installHooks(AgentKind::claudeCode);
        QCOMPARE(rig.model->hookStatus(AgentKind::claudeCode), HookInstallStatus::installed);
        QCOMPARE(rig.model->bridgeStatus(), QStringLiteral("Bridge 127.0.0.1:%1").arg(rig.options.port));
        QFile settings(rig.home + QStringLiteral("/.claude/settings.json"));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QByteArray text = settings.readAll();
        // The managed marker shows the entries came from this installer.
        QVERIFY(text.contains("quorrel-managed"));
        QVERIFY(!text.contains(rig.token().toUtf8())); // the token never goes into the agent's config
        // Uninstalling takes the managed entries back out, and the status returns to not
        // installed.
        rig.model->uninstallHooks(AgentKind::claudeCode);
        QCOMPARE(rig.model->hookStatus(AgentKind::claudeCode), HookInstallStatus::notInstalled);
        QVERIFY(rig.stop());
    }

    // The token file made anew while Quorrel runs (deleted, then created by `quorrel hooks install`): the
    // bridge takes the new token, and installs from the menu write scripts for it.
    void bridgeFollowsTokenFileMadeAnew() {
        Rig rig;
        QVERIFY(rig.start());
        // The token start() created, so it is known to exist before the file is removed.
        const QString oldToken = rig.token();
        QVERIFY(!oldToken.isEmpty());
        // Removing and recreating through the store gives a new file with a different token, as an
        // install run from outside would.
        QVERIFY(QFile::remove(rig.support + QStringLiteral("/bridge.token")));
        const Result<QString> created =
            InstallationTokenStore(rig.support + QStringLiteral("/bridge.token")).loadOrCreate();
        QVERIFY(created.ok());
        QVERIFY(created.value() != oldToken);

        // A new connection for each call, so every retry under QTRY posts afresh; -1 stands for no
        // reply within the wait.
        const auto statusWith = [&](const QString& token) {
            HttpExchange exchange(rig.options.port, "POST", "/v1/events",
                                  eventBody(QStringLiteral("s9"), AgentEventKind::sessionStarted), token);
            return exchange.waitForResponse() ? exchange.status() : -1;
        };
        // Retried until the bridge has taken up the new file; once it has, the old token must be
        // refused with 401.
        QTRY_COMPARE_WITH_TIMEOUT(statusWith(created.value()), 202, waitMs);
        QCOMPARE(statusWith(oldToken), 401);

        // Installing is retried as well, since the script is written with the token the bridge
        // holds when the install runs.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                rig.model->installHooks(AgentKind::claudeCode);
                QFile script(rig.support + QStringLiteral("/Hooks/quorrel-claude-event.sh"));
                return script.open(QIODevice::ReadOnly) &&
                       script.readAll().contains(created.value().toUtf8());
            }(),
            waitMs);

        // A token file others may read is no token: the bridge keeps the one it has.
        const QString otherToken = QString::fromLatin1(QByteArray(32, 'o').toBase64());
        // Written beside bridge.token, given owner read-write plus read for others, then renamed
        // over it, so the bridge meets a whole file with those permissions in one step.
        QFile aside(rig.support + QStringLiteral("/token.aside"));
        QVERIFY(aside.open(QIODevice::WriteOnly));
        aside.write(otherToken.toLatin1());
        aside.close();
        QVERIFY(
            aside.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        QVERIFY(::rename(QFile::encodeName(aside.fileName()).constData(),
                         QFile::encodeName(rig.support + QStringLiteral("/bridge.token")).constData()) == 0);
        // A fixed pause for the bridge to see the swapped file before both tokens are tried.
        QTest::qWait(200);
        QCOMPARE(statusWith(otherToken), 401);
        QCOMPARE(statusWith(created.value()), 202);
        QVERIFY(rig.stop());
    }

    void permissionRequestAnsweredThroughTheModel() {
        Rig rig;
        QVERIFY(rig.start());
        // Two questions for session s2; the hook's connection stays open until the request is
        // answered, cancelled, timed out or the coordinator stops.
        auto hook = rig.post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("s2"), 2));
        QVERIFY(QTest::qWaitFor([&] { return rig.model->pendingRequests().size() == 1; }, waitMs));
        const PendingAgentRequest request = rig.model->pendingRequests().first();
        QCOMPARE(request.agent, AgentKind::claudeCode);
        QCOMPARE(request.title, QStringLiteral("Claude Code"));
        QCOMPARE(request.questions.size(), 2);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto session = findSession(*rig.model, QStringLiteral("claudeCode:s2"));
                return session && session->state == AgentSessionState::needsInput &&
                       session->questions.size() == 2;
            },
            waitMs));
        // Still open: the hook's reply is held back until an answer arrives.
        QVERIFY(!hook->isFinished());

        // The first question takes its first choice and the second its second; the decision below
        // shows these as Yes and No.
        const AnswerMap answers = {{request.questions[0].id, {request.questions[0].choices[0].value}},
                                   {request.questions[1].id, {request.questions[1].choices[1].value}}};
        // The future turns true once the answer reached a waiting request.
        QFuture<bool> delivered = rig.model->submit(request, answers);
        QVERIFY(QTest::qWaitFor([&] { return delivered.isFinished(); }, waitMs));
        QVERIFY(delivered.result());

        QVERIFY(hook->waitForResponse());
        QCOMPARE(hook->status(), 200);
        // Parsed with exceptions off, so a malformed body gives a discarded value and the
        // comparisons fail instead of throwing.
        json decision = json::parse(hook->body().toStdString(), nullptr, false);
        QVERIFY(decision["hookSpecificOutput"]["hookEventName"] == json("PermissionRequest"));
        QVERIFY(decision["hookSpecificOutput"]["decision"]["behavior"] == json("allow"));
        // The answers are keyed by each question's prompt text, not by its id.
        json& given = decision["hookSpecificOutput"]["decision"]["updatedInput"]["answers"];
        QVERIFY(given[request.questions[0].prompt.toStdString()] == json("Yes"));
        QVERIFY(given[request.questions[1].prompt.toStdString()] == json("No"));

        // Both questions answered: the session works again and the card is gone.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto session = findSession(*rig.model, QStringLiteral("claudeCode:s2"));
                return session && session->state == AgentSessionState::working &&
                       session->questions.isEmpty() && rig.model->pendingRequests().isEmpty();
            },
            waitMs));

        // Answering it again finds nothing waiting.
        QFuture<bool> again = rig.model->submit(request, answers);
        // Resolves to false: the request was already settled, so nothing waits for this answer.
        QVERIFY(QTest::qWaitFor([&] { return again.isFinished(); }, waitMs));
        QVERIFY(!again.result());
        QVERIFY(rig.stop());
    }

    // "Allow once" on an approval's notification answers the waiting hook as the card's Allow does, and
    // closes the notification; an answer given on the card closes that approval's notification too.
    void approvalAnsweredFromItsNotification() {
        Rig rig;
        QVERIFY(rig.start());
        // Index in posts of the count-th post titled as a Bash approval, or empty while fewer have
        // been posted; with such posts at indices 1 and 4, count 2 gives 4.
        const auto approvalPost = [&](int count) {
            std::optional<int> at;
            QMutexLocker lock(&rig.notifications->mutex);
            int seen = 0;
            for (int i = 0; i < rig.notifications->posts.size(); ++i) {
                if (rig.notifications->posts[i].first() ==
                        QStringLiteral("Claude Code needs approval: Bash") &&
                    ++seen == count)
                    at = i;
            }
            return at;
        };
        // A copy taken under the lock, so the comparison below never reads the list while the
        // sender appends to it.
        const auto closed = [&] {
            QMutexLocker lock(&rig.notifications->mutex);
            return rig.notifications->closed;
        };
        // The callback is copied out under the lock and run after it is released: running it may
        // close the notification, and close() locks the same mutex again.
        const auto choose = [&](int post, const QString& key) {
            // On the services thread, as the sender runs it; queued after the request list the notifications
            // follow, which was published before the model heard of the request.
            return onServices(*rig.coordinator, [&] {
                NotificationSending::ActionChosen chosen;
                {
                    QMutexLocker lock(&rig.notifications->mutex);
                    chosen = rig.notifications->chosen[post];
                }
                chosen(key);
                return true;
            });
        };
        // Command payload for session s7; the tool name set next is what the approval
        // notification's title ends with.
        json payload = claudePermissionPayload(QStringLiteral("s7"), {{"command", "make build"}});
        payload["tool_name"] = "Bash";
        auto hook = rig.post("/v1/claude/permission-request", QByteArray::fromStdString(payload.dump()));
        // Both the notification and the model's card must exist before an action is chosen.
        QVERIFY(QTest::qWaitFor([&] { return approvalPost(1).has_value(); }, waitMs));
        QVERIFY(QTest::qWaitFor([&] { return rig.model->pendingRequests().size() == 1; }, waitMs));
        const int first = *approvalPost(1);
        {
            QMutexLocker lock(&rig.notifications->mutex);
            // Three actions on an approval, the second being "Allow once".
            QCOMPARE(rig.notifications->actions[first].size(), 3);
            QCOMPARE(rig.notifications->actions[first][1].label, QStringLiteral("Allow once"));
        }
        // The key "allow-once" must answer the hook exactly as the card's Allow would.
        QVERIFY(choose(first, QStringLiteral("allow-once")));
        QVERIFY(hook->waitForResponse());
        QCOMPARE(hook->status(), 200);
        const json decision = json::parse(hook->body().toStdString(), nullptr, false);
        QVERIFY(decision["hookSpecificOutput"]["decision"]["behavior"] == json("allow"));
        // IDs are post numbers from 1, so the post at index first closes as ID first + 1.
        QTRY_COMPARE_WITH_TIMEOUT(closed(),
                                  QList<NotificationSending::ID>{NotificationSending::ID(first + 1)}, waitMs);
        // Another action on it answers nothing more (the request is gone).
        QVERIFY(choose(first, QStringLiteral("deny")));

        // A new session id, so this payload makes a new request instead of matching the answered
        // one.
        payload["session_id"] = "s8";
        auto second = rig.post("/v1/claude/permission-request", QByteArray::fromStdString(payload.dump()));
        QVERIFY(QTest::qWaitFor([&] { return approvalPost(2).has_value(); }, waitMs));
        QVERIFY(QTest::qWaitFor([&] { return rig.model->pendingRequests().size() == 1; }, waitMs));
        const PendingAgentRequest request = rig.model->pendingRequests().first();
        const AgentQuestion& asked = request.questions.first();
        // The last choice of the only question, which the hook's decision below shows as deny.
        QFuture<bool> delivered = rig.model->submit(request, {{asked.id, {asked.choices.last().value}}});
        QVERIFY(second->waitForResponse());
        QTRY_COMPARE_WITH_TIMEOUT(
            closed(),
            (QList<NotificationSending::ID>{NotificationSending::ID(first + 1),
                                            NotificationSending::ID(*approvalPost(2) + 1)}),
            waitMs);
        // The card's answer reached the hook; its closed notification was checked just above.
        QVERIFY(json::parse(second->body().toStdString(), nullptr,
                            false)["hookSpecificOutput"]["decision"]["behavior"] == json("deny"));
        QVERIFY(rig.stop());
    }

    // The notification settings live in the support folder and come back at the next start.
    void notificationSettingsAreKept() {
        Rig rig;
        // Settings work on a coordinator that was only constructed, never started.
        rig.create();
        QCOMPARE(rig.model->notificationSettings(), NotificationSettings());
        NotificationSettings changed;
        changed.setOn(AgentKind::claudeCode, NotificationKind::startedWorking, false);
        // A non-default grace as well, so the comparison covers more than the on/off flags.
        changed.focusGrace = std::chrono::seconds(3);
        rig.model->setNotificationSettings(changed);
        // Saved to the file at once, with no stop or destruction needed.
        QCOMPARE(NotificationSettings::load(rig.coordinator->settingsFile()), changed);
        QCOMPARE(rig.coordinator->settingsFile(), rig.support + QStringLiteral("/settings.ini"));
        // The first coordinator is gone before a second one reads the same support folder.
        rig.coordinator.reset();
        AppModel again;
        // Constructing alone loads the kept settings into the new model.
        AppCoordinator next(&again, rig.options);
        QCOMPARE(again.notificationSettings(), changed);
    }

    void answerAfterTheTimeoutIsRefused() {
        ManualTimers timers; // moved on from the services thread only
        // A 300 ms timeout, driven only through the manual timers installed next.
        Rig rig(false, 300ms);
        rig.options.timers = &timers;
        QVERIFY(rig.start());
        auto hook = rig.post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("s3"), 1));
        QVERIFY(QTest::qWaitFor([&] { return rig.model->pendingRequests().size() == 1; }, waitMs));
        const PendingAgentRequest request = rig.model->pendingRequests().first();
        // Timers are advanced on the services thread, the only thread that may move them.
        const auto advance = [&](std::chrono::milliseconds step) {
            onServices(*rig.coordinator, [&] {
                timers.advance(step);
                return true;
            });
        };
        // 299 ms in, one short: no reply byte may have arrived, neither read into response() nor
        // still waiting in the kernel.
        advance(rig.options.permissionTimeout - 1ms);
        QCOMPARE(hook->bytesWaitingInKernel() + hook->response().size(), qsizetype(0));
        // The last millisecond reaches 300 ms and fires the timeout.
        advance(1ms);
        QVERIFY(hook->waitForResponse());
        // The fallback reply on timeout is an empty JSON object.
        QCOMPARE(hook->body(), QByteArray("{}"));
        QVERIFY(QTest::qWaitFor([&] { return rig.model->pendingRequests().isEmpty(); }, waitMs));
        // Kept to show that the late answer below changes nothing in the session.
        const auto before = findSession(*rig.model, QStringLiteral("claudeCode:s3"));
        QVERIFY(before.has_value());

        QFuture<bool> late = rig.model->submit(request, {{request.questions[0].id, {QStringLiteral("Yes")}}});
        QVERIFY(QTest::qWaitFor([&] { return late.isFinished(); }, waitMs));
        QVERIFY(!late.result());
        // Lets any update the late answer might have caused reach the model before the comparison.
        settle(*rig.coordinator);
        QCOMPARE(findSession(*rig.model, QStringLiteral("claudeCode:s3")), before);
        QVERIFY(rig.stop());
    }

    void cancelledRequestGetsTheFallback() {
        Rig rig;
        QVERIFY(rig.start());
        auto hook = rig.post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("s4"), 1));
        QVERIFY(QTest::qWaitFor([&] { return rig.model->pendingRequests().size() == 1; }, waitMs));
        // Cancelling from the model ends the request just as the timeout does: the hook gets the
        // empty fallback.
        QFuture<void> cancelled = rig.model->cancel(rig.model->pendingRequests().first());
        QVERIFY(QTest::qWaitFor([&] { return cancelled.isFinished(); }, waitMs));
        QVERIFY(hook->waitForResponse());
        QCOMPARE(hook->body(), QByteArray("{}"));
        QVERIFY(QTest::qWaitFor([&] { return rig.model->pendingRequests().isEmpty(); }, waitMs));
        QVERIFY(rig.stop());
    }

    void stopAnswersWaitingHooksFirst() {
        Rig rig;
        QVERIFY(rig.start());
        auto hook = rig.post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("s5"), 1));
        QVERIFY(QTest::qWaitFor([&] { return rig.model->pendingRequests().size() == 1; }, waitMs));
        // While running, every agent has answer and cancel handlers on the model.
        for (const AgentKind agent : allAgentKinds)
            QVERIFY(rig.model->answerHandler(agent) && rig.model->cancelHandler(agent));

        bool done = false;
        qsizetype arrivedBeforeDone = -1;
        // Measured inside the callback: the reply must already be at the client, read or still in
        // the kernel, when stop reports done, so hooks are answered before the server goes away.
        rig.coordinator->stop([&] {
            arrivedBeforeDone = hook->bytesWaitingInKernel() + hook->response().size();
            done = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return done; }, waitMs));
        QVERIFY(arrivedBeforeDone > 0);
        QVERIFY(hook->waitForResponse());
        QCOMPARE(hook->status(), 200);
        QCOMPARE(hook->body(), QByteArray("{}"));

        // Stop clears the answering handlers for every agent.
        for (const AgentKind agent : allAgentKinds)
            QVERIFY(!rig.model->answerHandler(agent) && !rig.model->cancelHandler(agent));
        QVERIFY(rig.model->installHooksHandler(AgentKind::claudeCode)); // installer slots stay
        QVERIFY(portIsFree(rig.options.port));
        // Once stopped, the model no longer follows the store.
        onServices(*rig.coordinator, [&] {
            // Applied straight to the store after stop, bypassing the bridge.
            rig.coordinator->store()->apply(
                AgentEvent::make(AgentKind::codex, QStringLiteral("late"), AgentEventKind::sessionStarted));
            return true;
        });
        // Anything the store might still publish has had its chance to arrive.
        settle(*rig.coordinator);
        QVERIFY(!findSession(*rig.model, QStringLiteral("codex:late")).has_value());
    }

    // Once the model has taken what was on its way, a publication is posted straight to the GUI thread: it
    // waits there by the time apply() has returned, while the services thread is still busy, and stop()
    // drops what is still waiting.
    void publicationsReachTheModelInOneQueuedCall() {
        Rig rig;
        QVERIFY(rig.start());
        onServices(*rig.coordinator, [] { return true; }); // every stream subscribed
        QCoreApplication::sendPostedEvents();              // the first snapshots of every stream
        onServices(*rig.coordinator, [] { return true; }); // the services thread knows they were taken
        // applied tells this thread that apply() returned; resume holds the services thread until
        // the check is done.
        QSemaphore applied;
        QSemaphore resume;
        // Queued rather than blocking, so this thread can deliver posted events while the services
        // thread is held inside the lambda.
        QMetaObject::invokeMethod(
            rig.coordinator->store(),
            [&] {
                rig.coordinator->store()->apply(AgentEvent::make(AgentKind::codex, QStringLiteral("first"),
                                                                 AgentEventKind::sessionStarted));
                applied.release();
                resume.tryAcquire(1, waitMs); // nothing else runs on the services thread meanwhile
            },
            Qt::QueuedConnection);
        // Waits until apply() has returned on the services thread.
        QVERIFY(applied.tryAcquire(1, waitMs));
        // Delivers only what is already posted; the services thread is still held, so the session
        // can be here only if apply() itself posted it.
        QCoreApplication::sendPostedEvents();
        const bool arrived = findSession(*rig.model, QStringLiteral("codex:first")).has_value();
        // Released before the check, so a failing QVERIFY does not leave the services thread held
        // for the whole wait.
        resume.release();
        QVERIFY(arrived);

        // This publication is posted but not yet delivered when stop runs.
        onServices(*rig.coordinator, [&] {
            rig.coordinator->store()->apply(
                AgentEvent::make(AgentKind::codex, QStringLiteral("second"), AgentEventKind::sessionStarted));
            return true;
        });
        QVERIFY(rig.stop());
        // Stop dropped the waiting publication, so the second session never reaches the model.
        QVERIFY(!findSession(*rig.model, QStringLiteral("codex:second")).has_value());
    }

    void bridgeFailure_data() {
        QTest::addColumn<int>("cause"); // 0 token file readable by others, 1 port taken
        QTest::newRow("token file with mode 0644") << 0;
        QTest::newRow("port taken") << 1;
    }
    void bridgeFailure() {
        QFETCH(int, cause);
        Rig rig;
        // Lives for the whole case, keeping the port taken while the coordinator starts.
        QTcpServer squatter;
        if (cause == 0) {
            QVERIFY(QDir().mkpath(rig.support));
            const QString path = rig.support + QStringLiteral("/bridge.token");
            QFile token(path);
            QVERIFY(token.open(QIODevice::WriteOnly));
            token.write(QByteArray(32, 'k').toBase64());
            token.close();
            // Mode 0644 lets others read the file, which the bridge refuses.
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        } else {
            // Binds the very port the rig will hand to the coordinator.
            QVERIFY(squatter.listen(QHostAddress(QHostAddress::LocalHost), rig.options.port));
        }
        rig.options.startCodex = true; // must not be started after a failed bridge
        // start() still completes and calls back although the bridge failed.
        QVERIFY(rig.start());

        const QString status = rig.model->bridgeStatus();
        QVERIFY2(status.startsWith(QStringLiteral("Bridge error: ")), qPrintable(status));
        // The error carries a reason after its prefix.
        QVERIFY(status.size() > QStringLiteral("Bridge error: ").size());
        if (cause == 0)
            QVERIFY2(status.contains(QStringLiteral("bridge.token")), qPrintable(status));
        // A short pause, so a Codex start, had one happened, would have changed the status by now.
        QTest::qWait(100);
        QCOMPARE(rig.model->codexStatus(), QStringLiteral("Not connected"));
        // Every agent's hook actions say why they cannot work instead of pretending; nothing is written.
        for (AgentKind agent : allAgentKinds) {
            // For every agent, install and uninstall report that the bridge is not running and
            // leave the status unchanged.
            QCOMPARE(rig.model->hookStatus(agent), HookInstallStatus::notInstalled);
            rig.model->installHooks(agent);
            QCOMPARE(rig.model->bridgeStatus(),
                     QStringLiteral("Hook install error: the bridge is not running"));
            QCOMPARE(rig.model->hookStatus(agent), HookInstallStatus::notInstalled);
            rig.model->uninstallHooks(agent);
            QCOMPARE(rig.model->bridgeStatus(),
                     QStringLiteral("Hook uninstall error: the bridge is not running"));
        }
        // Neither the agents' config folders nor the hook scripts were written.
        QVERIFY(!QFileInfo::exists(rig.home + QStringLiteral("/.claude")));
        QVERIFY(!QFileInfo::exists(rig.home + QStringLiteral("/.codex")));
        QVERIFY(!QFileInfo::exists(rig.support + QStringLiteral("/Hooks")));

        // The streams and the answering handlers still work.
        onServices(*rig.coordinator, [&] {
            // Applied directly to the store, because the bridge that would normally carry it is
            // not listening.
            AgentEvent event =
                AgentEvent::make(AgentKind::codex, QStringLiteral("t1"), AgentEventKind::workStarted);
            rig.coordinator->store()->apply(event);
            // Registered straight on the registry, standing in for a hook request the bridge
            // cannot receive.
            ClaudePermissionRequest request;
            request.sessionID = QStringLiteral("x");
            request.requestID = QStringLiteral("R1");
            request.questions = {
                AgentQuestion{QStringLiteral("R1:0"), QStringLiteral("Go?"), {}, true, false}};
            // A 60 s wait, far past this case; the reply callback ignores what it is given.
            rig.coordinator->claudeRegistry()->registerAndWait(request, std::chrono::seconds(60),
                                                               [](const QByteArray&) {});
            return true;
        });
        QVERIFY(QTest::qWaitFor(
            [&] { return findSession(*rig.model, QStringLiteral("codex:t1")).has_value(); }, waitMs));
        QVERIFY(QTest::qWaitFor([&] { return rig.model->pendingRequests().size() == 1; }, waitMs));
        // Answers "yes" to the question id "R1:0" registered above.
        QFuture<bool> answered = rig.model->submit(rig.model->pendingRequests().first(),
                                                   {{QStringLiteral("R1:0"), {QStringLiteral("yes")}}});
        QVERIFY(QTest::qWaitFor([&] { return answered.isFinished(); }, waitMs));
        QVERIFY(answered.result());
        QVERIFY(rig.stop());
    }

    void secondStartDoesNothing() {
        Rig rig;
        QVERIFY(rig.start());
        // Counts any bridge status change the second start might cause.
        QSignalSpy bridge(rig.model.get(), &AppModel::bridgeStatusChanged);
        bool done = false;
        // Another demo state: if it were acted on, a demo session would appear.
        rig.coordinator->start(DemoState::needsInput, [&] { done = true; });
        // The callback ran synchronously, before start() returned.
        QVERIFY(done); // at once
        settle(*rig.coordinator);
        QCOMPARE(bridge.count(), 0);
        // The model, the notification coordinator and the Claude Code liveness watch, once each.
        QCOMPARE(onServices(*rig.coordinator, [&] { return rig.coordinator->store()->subscriberCount(); }),
                 3);
        // The registry: the model (its requests and the endings it keeps as Recent) and the notification
        // coordinator, once each.
        QCOMPARE(onServices(*rig.coordinator,
                            [&] { return rig.coordinator->claudeRegistry()->subscriberCount(); }),
                 3);
        // The second start's demo state was ignored.
        QVERIFY(rig.model->sessions().isEmpty()); // no demo session either
        QVERIFY(rig.stop());
    }

    // The coordinator joins the Codex daemon of the Codex folder it is given; a card's answer reaches the
    // daemon, and stopping leaves the daemon running.
    void codexDaemonIsJoinedAndItsRequestIsAnswered() {
        // The approval parameters the fake daemon sends, offering accept or decline.
        const json params = {{"kind", "command"},
                             {"itemId", "call_1"},
                             {"command", "/bin/bash -lc 'touch x'"},
                             {"cwd", "/home/ada/proj"},
                             {"availableDecisions", {"accept", "decline"}}};
        // Scripted daemon: opens thread t1, starts a turn, sends one command approval request,
        // then waits until it is resolved.
        FakeCodex fake({{"options", json::object()},
                        {"steps",
                         {{{"do", "thread"}, {"id", "t1"}},
                          {{"do", "turn"}, {"thread", "t1"}},
                          {{"do", "request"},
                           {"thread", "t1"},
                           {"method", "item/commandExecution/requestApproval"},
                           {"params", params}},
                          {{"do", "waitResolved"}}}}});
        QVERIFY(fake.valid());
        QVERIFY(fake.start());
        // Codex on, and pointed next at the fake's folder.
        Rig rig(true);
        rig.options.codexHome = fake.codexHome();
        QVERIFY(rig.start());
        QVERIFY(QTest::qWaitFor(
            [&] { return rig.model->codexStatus() == CodexAppServerController::connectedStatus; }, waitMs));

        QVERIFY(QTest::qWaitFor([&] { return rig.model->pendingRequests().size() == 1; }, waitMs));
        const PendingAgentRequest request = rig.model->pendingRequests().first();
        // The id the model gives this daemon request.
        QCOMPARE(request.id, QStringLiteral("n:0"));
        QCOMPARE(request.agent, AgentKind::codex);
        QCOMPARE(request.title, QStringLiteral("Codex"));
        QCOMPARE(request.questions.size(), 1);

        QFuture<bool> delivered =
            rig.model->submit(request, {{request.questions[0].id, {QStringLiteral("accept")}}});
        QVERIFY(QTest::qWaitFor([&] { return delivered.isFinished(); }, waitMs));
        QVERIFY(delivered.result());
        QVERIFY(QTest::qWaitFor(
            [&] {
                // A reply frame has no method; the one with id 0 must carry the accept decision.
                for (const json& frame : fake.receivedFrames())
                    if (!frame.contains("method") && frame.value("id", json()) == json(0))
                        return frame["result"] == json({{"decision", "accept"}});
                return false;
            },
            waitMs));
        QVERIFY(QTest::qWaitFor([&] { return rig.model->pendingRequests().isEmpty(); }, waitMs));
        QVERIFY(rig.stop());
        // The coordinator only joined the daemon, so stopping leaves it running.
        QVERIFY(fake.running());
    }

    void codexWithoutADaemonWaitsForOne() {
        Rig rig(true);
        // A folder that is never created, so no daemon can be found there.
        rig.options.codexHome = rig.dir.filePath(QStringLiteral("codex"));
        QVERIFY(rig.start());
        // Without a daemon the controller waits instead of failing the start.
        QVERIFY(QTest::qWaitFor(
            [&] { return rig.model->codexStatus() == CodexAppServerController::waitingStatus; }, waitMs));
        // The bridge keeps working.
        auto started =
            rig.post("/v1/events", eventBody(QStringLiteral("s6"), AgentEventKind::sessionStarted));
        QVERIFY(started->waitForResponse());
        QCOMPARE(started->status(), 202);
        QVERIFY(QTest::qWaitFor(
            [&] { return findSession(*rig.model, QStringLiteral("claudeCode:s6")).has_value(); }, waitMs));
        QVERIFY(rig.stop());
    }

    // Destroying a running coordinator without stop(): waiting hooks still get an answer, the port is freed.
    void destroyedWithoutStop() {
        Rig rig;
        QVERIFY(rig.start());
        auto hook = rig.post("/v1/claude/permission-request", claudePermissionBody(QStringLiteral("s7"), 1));
        QVERIFY(QTest::qWaitFor([&] { return rig.model->pendingRequests().size() == 1; }, waitMs));
        const PendingAgentRequest request = rig.model->pendingRequests().first();
        // Destroyed while running, without stop().
        rig.coordinator.reset();
        QVERIFY(hook->waitForResponse());
        // The hook still got the fallback reply.
        QCOMPARE(hook->body(), QByteArray("{}"));
        QVERIFY(portIsFree(rig.options.port));
        // A handler left in the model answers false once the coordinator is gone.
        QFuture<bool> late = rig.model->submit(request, {});
        QVERIFY(QTest::qWaitFor([&] { return late.isFinished(); }, waitMs));
        QVERIFY(!late.result());
    }
};

// QCoreApplication only; nothing in these cases needs a GUI.
QTEST_GUILESS_MAIN(TestAppCoordinator)
#include "test_app_coordinator.moc"
