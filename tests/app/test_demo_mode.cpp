// SPDX-License-Identifier: MIT
#include "app/app_coordinator.h"
#include "app/app_model.h"
#include "app/demo_state.h"
#include "app_test_support.h"
#include "model/asker_name.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

using namespace quorrel;
using namespace quorrel::testing;

// Registering DemoState as a metatype is what lets QTest data columns and QFETCH carry it in the
// data-driven cases below.
Q_DECLARE_METATYPE(quorrel::DemoState)

namespace {

// Upper bound for every wait on starting, stopping or filling the model; each wait returns as soon
// as its condition holds, so this only stretches runs that fail.
constexpr int waitMs = 10000;

// Lists every path below root, hidden entries and subfolders included, so a case can prove demo
// mode wrote nothing under the test's HOME; an empty list is the passing result.
QStringList filesUnder(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

} // namespace

class TestDemoMode : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    // One demo-mode application per scope: construction starts the coordinator and records whether
    // the start finished within waitMs, destruction stops it again; a case must check started
    // itself before relying on the model.
    struct Demo {
        // Shared between the test and the sender factory, so whatever the coordinator notifies can
        // be read back through snapshot().
        std::shared_ptr<RecordedNotifications> notifications = std::make_shared<RecordedNotifications>();
        AppModel model; // the real default mascot folder, under the test's HOME
        std::unique_ptr<AppCoordinator> coordinator;
        bool started = false;

        explicit Demo(DemoState state) {
            AppCoordinatorOptions options; // the real port and folders: demo mode must touch none of them
            // The init-capture copies the shared pointer, so every sender the coordinator builds
            // records into this Demo's list, and the list lives as long as either side needs it.
            options.makeNotificationSender = [record = notifications] {
                return std::make_unique<RecordingSender>(record);
            };
            // The coordinator keeps a pointer to model, which is declared earlier and so is
            // destroyed after the coordinator.
            coordinator = std::make_unique<AppCoordinator>(&model, options);
            bool done = false;
            // start is asynchronous: its callback sets done and qWaitFor runs the event loop until
            // then, which is also how the callback gets the chance to run.
            coordinator->start(state, [&] { done = true; });
            started = QTest::qWaitFor([&] { return done; }, waitMs);
        }
        // The body runs before any member is destroyed, so the coordinator stops while the model
        // and the notification list still exist; a stop that overruns is warned about, not failed.
        ~Demo() {
            bool done = false;
            coordinator->stop([&] { done = true; });
            if (!QTest::qWaitFor([&] { return done; }, waitMs))
                qWarning("demo coordinator did not stop in time");
        }
    };

private Q_SLOTS:
    // Before any case runs, HOME and the XDG data and config homes are moved into a temporary
    // folder, and the default mascot folder is checked to resolve under it, so the closing
    // filesUnder check covers where the real app would write.
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        QVERIFY(MascotAssetStore::defaultDirectory().startsWith(m_home.path()));
    }

    // The rows fix the parsing rules: only the exact lowercase word after --demo-state counts, a
    // missing or unknown value gives off, the first occurrence decides even when it is invalid,
    // and the glued --demo-state=idle form is not recognised.
    void demoStateFromArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<DemoState>("expected");
        const QString program = QStringLiteral("/usr/bin/quorrel");
        const QString option = QStringLiteral("--demo-state");
        QTest::newRow("no option") << QStringList{program} << DemoState::off;
        QTest::newRow("idle") << QStringList{program, option, QStringLiteral("idle")} << DemoState::idle;
        QTest::newRow("working") << QStringList{program, option, QStringLiteral("working")}
                                 << DemoState::working;
        QTest::newRow("needsInput") << QStringList{program, option, QStringLiteral("needsInput")}
                                    << DemoState::needsInput;
        QTest::newRow("approvalEdit")
            << QStringList{program, option, QStringLiteral("approvalEdit")} << DemoState::approvalEdit;
        QTest::newRow("last argument")
            << QStringList{program, QStringLiteral("--headless"), option} << DemoState::off;
        QTest::newRow("capital letter")
            << QStringList{program, option, QStringLiteral("Idle")} << DemoState::off;
        QTest::newRow("other text") << QStringList{program, option, QStringLiteral("off")} << DemoState::off;
        QTest::newRow("only the first counts")
            << QStringList{program, option, QStringLiteral("working"), option, QStringLiteral("idle")}
            << DemoState::working;
        QTest::newRow("first is invalid, second ignored")
            << QStringList{program, option, QStringLiteral("bogus"), option, QStringLiteral("idle")}
            << DemoState::off;
        QTest::newRow("option glued to its value")
            << QStringList{program, QStringLiteral("--demo-state=idle")} << DemoState::off;
    }
    void demoStateFromArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(DemoState, expected);
        QCOMPARE(quorrel::demoStateFromArguments(arguments), expected);
    }

    // Each row pairs a demo state with the session state, number of pending requests and exact
    // notification title and body lines it must produce; idle sends no notification at all.
    void eachStateFillsTheModel_data() {
        QTest::addColumn<DemoState>("state");
        QTest::addColumn<AgentSessionState>("sessionState");
        QTest::addColumn<int>("pendingRequests");
        QTest::addColumn<QList<QStringList>>("notifications");
        QTest::newRow("idle") << DemoState::idle << AgentSessionState::idle << 0 << QList<QStringList>{};
        QTest::newRow("working") << DemoState::working << AgentSessionState::working << 0
                                 << QList<QStringList>{{QStringLiteral("Claude Code started working"),
                                                        QStringLiteral("demo \u00b7 Demo session")}};
        QTest::newRow("needsInput") << DemoState::needsInput << AgentSessionState::needsInput << 1
                                    << QList<QStringList>{
                                           {QStringLiteral("Claude Code needs your input"),
                                            QStringLiteral("Which direction should Quorrel take?\n"
                                                           "demo \u00b7 Demo session")}};
        // An approval is notified at once, naming the tool and what it does (saying where that is cut).
        const QList<std::tuple<DemoState, const char*, const char*>> approvals = {
            {DemoState::approvalBash, "Bash",
             "curl -sSL https://api.github.com/repos/ada/proj/releases/latest | jq "
             "-r '.assets[] | select(.name | endswith(\".tar.gz\")) \u2026 (cut: 44 more characters)"},
            {DemoState::approvalWrite, "Write", "notes.txt"},
            {DemoState::approvalEdit, "Edit", "src/parser.cpp"},
            {DemoState::approvalWebFetch, "WebFetch", "http://127.0.0.1:46787/page.html"},
            {DemoState::approvalPlan, "ExitPlanMode", "Tabs in indented blocks"},
            {DemoState::approvalMcp, "mcp__github__create_issue", "mcp__github__create_issue"}};
        // Approval rows share one shape: named by toText(state), needsInput with one request, the
        // title naming the tool and the body the subject followed by the session line.
        for (const auto& [state, tool, subject] : approvals) {
            QTest::newRow(qPrintable(toText(state)))
                << state << AgentSessionState::needsInput << 1
                << QList<QStringList>{
                       {QStringLiteral("Claude Code needs approval: ") + QString::fromUtf8(tool),
                        QString::fromUtf8(subject) + QStringLiteral("\ndemo \u00b7 Demo session")}};
        }
    }
    // The Demo lives in an inner block so its destructor has run, and the coordinator is stopped,
    // before filesUnder checks that the whole run left HOME empty.
    void eachStateFillsTheModel() {
        QFETCH(DemoState, state);
        QFETCH(AgentSessionState, sessionState);
        QFETCH(int, pendingRequests);
        QFETCH(QList<QStringList>, notifications);
        {
            Demo demo(state);
            QVERIFY(demo.started);
            AppModel& model = demo.model;
            // Polls until the model holds exactly one session in the row's state and the row's
            // number of pending requests, since the coordinator fills the model asynchronously
            // after start.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return model.sessions().size() == 1 && model.sessions().first().state == sessionState &&
                           model.pendingRequests().size() == pendingRequests;
                },
                waitMs));
            const AgentSession session = model.sessions().first();
            QCOMPARE(session.id, QStringLiteral("claudeCode:demo"));
            QCOMPARE(session.agent, AgentKind::claudeCode);
            QCOMPARE(session.title, QStringLiteral("Demo session"));
            QCOMPARE(session.cwd, QStringLiteral("/tmp/demo"));
            QCOMPARE(session.pid, std::nullopt);
            // The session carries the demo question only in states where demoAsks(state) says it
            // asks; otherwise its question list is empty.
            QCOMPARE(session.questions,
                     demoAsks(state) ? QList<AgentQuestion>{demoQuestion(state)} : QList<AgentQuestion>{});
            QCOMPARE(model.bridgeStatus(), QStringLiteral("Demo mode \u2014 no services or config changes"));
            QCOMPARE(model.codexStatus(), QStringLiteral("Not connected"));
            // In demo mode, for every agent kind, hooks read not installed and no install or
            // uninstall handler exists, while answer and cancel handlers do, so questions can
            // still be answered.
            for (AgentKind agent : allAgentKinds) {
                QCOMPARE(model.hookStatus(agent), HookInstallStatus::notInstalled);
                QVERIFY(!model.installHooksHandler(agent) && !model.uninstallHooksHandler(agent));
                QVERIFY(model.answerHandler(agent) && model.cancelHandler(agent));
            }
            if (pendingRequests == 1) {
                const PendingAgentRequest request = model.pendingRequests().first();
                QCOMPARE(request.id, QStringLiteral("demo:q"));
                QCOMPARE(request.title, QStringLiteral("Claude Code"));
                QCOMPARE(request.questions, QList<AgentQuestion>{demoQuestion(state)});
                const AgentQuestion& asked = request.questions.first();
                if (state == DemoState::needsInput) {
                    QCOMPARE(asked.choices.size(), 2);
                    QCOMPARE(asked.choices[0].label, QStringLiteral("Continue"));
                    QCOMPARE(asked.choices[1].value, QStringLiteral("pause"));
                    QVERIFY(!asked.approval);
                } else {
                    // An approval: one answer out of at least two, nothing typed, something to show.
                    QVERIFY(asked.approval);
                    QVERIFY(!asked.approval->tool.isEmpty() && !asked.approval->subject.isEmpty());
                    QVERIFY(!asked.approval->blocks.isEmpty());
                    QVERIFY(asked.choices.size() >= 2);
                    QVERIFY(!asked.isMultiSelect && !asked.allowsFreeText);
                }
            }
            // Retried rather than compared once, because notifications can arrive after the model
            // already shows the state.
            QTRY_COMPARE_WITH_TIMEOUT(demo.notifications->snapshot(), notifications, waitMs);
            // The menu's hook buttons only change what is shown.
            model.installHooks(AgentKind::claudeCode);
            QCOMPARE(model.hookStatus(AgentKind::claudeCode), HookInstallStatus::installed);
        }
        QCOMPARE(filesUnder(m_home.path()), QStringList{});
    }

    // Answering the demo question with the value "continue" resolves the future true, clears the
    // request, returns the session to working without questions, and stores one recent prompt
    // holding the choice's label "Continue" rather than its value.
    void answeringTheDemoQuestion() {
        Demo demo(DemoState::needsInput);
        QVERIFY(demo.started);
        AppModel& model = demo.model;
        QVERIFY(QTest::qWaitFor([&] { return model.pendingRequests().size() == 1; }, waitMs));
        const PendingAgentRequest request = model.pendingRequests().first();
        // The answers are keyed "demo:q", the same text the pending request uses as its id.
        QFuture<bool> delivered =
            model.submit(request, {{QStringLiteral("demo:q"), {QStringLiteral("continue")}}});
        // The future is polled with qWaitFor so the event loop keeps running while the coordinator
        // delivers the answer.
        QVERIFY(QTest::qWaitFor([&] { return delivered.isFinished(); }, waitMs));
        QVERIFY(delivered.result());
        QVERIFY(QTest::qWaitFor(
            [&] {
                return model.pendingRequests().isEmpty() && model.sessions().size() == 1 &&
                       model.sessions().first().state == AgentSessionState::working &&
                       model.sessions().first().questions.isEmpty();
            },
            waitMs));
        // Recent holds it: answered on the card, with the choice's label.
        QVERIFY(QTest::qWaitFor([&] { return model.recentPrompts().size() == 1; }, waitMs));
        const EndedPrompt ended = model.recentPrompts().first();
        QCOMPARE(ended.place, AnswerPlace::card);
        QCOMPARE(ended.choice, QStringLiteral("Continue"));
        QCOMPARE(ended.asked, QStringLiteral("Which direction should Quorrel take?"));
        QCOMPARE(ended.project, QStringLiteral("demo"));
        QCOMPARE(ended.requestID, QStringLiteral("demo:q"));
    }

    // Cancelling withdraws only the card: the request disappears, yet the session stays needsInput
    // with its question, and the recent prompt is marked withdrawn with no choice.
    void dismissingTheDemoQuestion() {
        Demo demo(DemoState::needsInput);
        QVERIFY(demo.started);
        AppModel& model = demo.model;
        QVERIFY(QTest::qWaitFor([&] { return model.pendingRequests().size() == 1; }, waitMs));
        QFuture<void> cancelled = model.cancel(model.pendingRequests().first());
        QVERIFY(QTest::qWaitFor([&] { return cancelled.isFinished() && model.pendingRequests().isEmpty(); },
                                waitMs));
        // A short pause lets any late state change land, so the next checks would catch a session
        // that moved on after the cancel.
        QTest::qWait(50);
        QCOMPARE(model.sessions().first().state, AgentSessionState::needsInput);
        QCOMPARE(model.sessions().first().questions, QList<AgentQuestion>{demoQuestion()});
        QVERIFY(QTest::qWaitFor([&] { return model.recentPrompts().size() == 1; }, waitMs));
        QCOMPARE(model.recentPrompts().first().place, AnswerPlace::withdrawn);
        QCOMPARE(model.recentPrompts().first().choice, QString());
    }

    // Two sessions in two projects, one on another host, both asking to run `make build`: their names differ.
    void twoProjectsReadApart() {
        // The twoProjects state yields two sessions and two pending requests, both approvals for
        // the same command.
        Demo demo(DemoState::twoProjects);
        QVERIFY(demo.started);
        AppModel& model = demo.model;
        QVERIFY(QTest::qWaitFor(
            [&] { return model.sessions().size() == 2 && model.pendingRequests().size() == 2; }, waitMs));
        QStringList names;
        for (const PendingAgentRequest& request : model.pendingRequests()) {
            QCOMPARE(request.questions.first().approval->subject, QStringLiteral("make build"));
            const QList<AgentSession> sessions = model.sessions();
            // Each request's name is built from the request together with its session, found by
            // agent, session id and origin; identical subjects therefore read apart only through
            // project, title and host.
            names.append(AskerName::of(
                             request, findSession(sessions, request.agent, request.sessionID, request.origin))
                             .line());
        }
        // Expected in pending-request order: the local session names project and title, the other
        // its project and host.
        QCOMPARE(names, (QStringList{QStringLiteral("Claude Code \u00b7 webapp \u00b7 Demo session"),
                                     QStringLiteral("Claude Code \u00b7 api on devbox")}));
    }
};

// No GUI application is needed, so the test runs on a core application.
QTEST_GUILESS_MAIN(TestDemoMode)
#include "test_demo_mode.moc"
