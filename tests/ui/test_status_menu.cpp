// SPDX-License-Identifier: MIT
#include "app/app_model.h"
#include "claude/claude_permission_request.h"
#include "look/gui_resources.h"
#include "mascot/static_mascot_view.h"
#include "model/agent_kind.h"
#include "ui/autostart_entry.h"
#include "ui/mascot_settings_section.h"
#include "ui/mascot_thumbnail.h"
#include "ui/mascot_upload_row.h"
#include "ui/root_view.h"
#include "ui/toggle_switch.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <iterator>
#include <memory>

using namespace quorrel;

Q_DECLARE_METATYPE(quorrel::HookInstallStatus)
Q_DECLARE_METATYPE(quorrel::AgentKind)

namespace {

// Gathers the text of every label under root with this object name, in findChildren order,
// skipping any whose own hidden flag is set; it checks isHidden rather than isVisible, so it also
// works on a view that was never shown.
QStringList labelTexts(QWidget* root, const QString& objectName) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>(objectName)) {
        if (!label->isHidden())
            texts.append(label->text());
    }
    return texts;
}

// Returns the first push button under root whose text matches exactly and which is not hidden, or
// nullptr when none does; callers either QVERIFY the result or click it directly.
QPushButton* buttonTitled(QWidget* root, const QString& text) {
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (button->text() == text && !button->isHidden())
            return button;
    }
    return nullptr;
}

// Builds a session whose id comes from sessionKey, so it carries the agent as well as the raw id;
// sessionRowGoesToItsSession shows codex and "b" becoming "codex:b".
AgentSession session(AgentKind agent, const QString& id, const QString& title, const QString& cwd,
                     AgentSessionState state) {
    AgentSession s;
    s.id = sessionKey(agent, id);
    s.agent = agent;
    s.title = title;
    s.cwd = cwd;
    s.state = state;
    return s;
}

} // namespace

// Each private slot is one test function; a slot whose name ends in _data supplies rows, and the
// slot of the same name without the suffix runs once per row.
class TestStatusMenu : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every test function, so each RootView built below finds the GUI resources
    // it uses.
    void initTestCase() { initGuiResources(); }

    // One row per agent, each with its own status and button.
    void hookRow_data() {
        // Each row gives the agent under test, its starting hook status, the label text expected
        // for it, the button title it should offer, and the status expected after that button is
        // pressed.
        QTest::addColumn<AgentKind>("agent");
        QTest::addColumn<HookInstallStatus>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        QTest::addColumn<HookInstallStatus>("afterPress");
        // Partial installs offer the agent's own Install button and end installed; only a full
        // install offers "Uninstall Hooks", which ends notInstalled.
        QTest::newRow("Claude Code installed")
            << AgentKind::claudeCode << HookInstallStatus::installed << "Claude hooks: installed"
            << "Uninstall Hooks" << HookInstallStatus::notInstalled;
        QTest::newRow("Claude Code partially installed")
            << AgentKind::claudeCode << HookInstallStatus::partiallyInstalled
            << "Claude hooks: partiallyInstalled"
            << "Install Claude Hooks" << HookInstallStatus::installed;
        QTest::newRow("Claude Code not installed")
            << AgentKind::claudeCode << HookInstallStatus::notInstalled << "Claude hooks: notInstalled"
            << "Install Claude Hooks" << HookInstallStatus::installed;
        QTest::newRow("Codex installed")
            << AgentKind::codex << HookInstallStatus::installed << "Codex hooks: installed"
            << "Uninstall Hooks" << HookInstallStatus::notInstalled;
        QTest::newRow("Codex partially installed")
            << AgentKind::codex << HookInstallStatus::partiallyInstalled << "Codex hooks: partiallyInstalled"
            << "Install Codex Hooks" << HookInstallStatus::installed;
        QTest::newRow("Codex not installed")
            << AgentKind::codex << HookInstallStatus::notInstalled << "Codex hooks: notInstalled"
            << "Install Codex Hooks" << HookInstallStatus::installed;
    }
    // Built without installer handlers, so a press only flips the status kept in the model.
    void hookRow() {
        QFETCH(AgentKind, agent);
        QFETCH(HookInstallStatus, status);
        QFETCH(QString, text);
        QFETCH(QString, button);
        QFETCH(HookInstallStatus, afterPress);
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        // Every other agent's hooks stand otherwise, and stay so.
        const HookInstallStatus others = status == HookInstallStatus::installed
                                             ? HookInstallStatus::notInstalled
                                             : HookInstallStatus::installed;
        // The agent under test gets the row's status and every other agent gets the opposite one.
        for (AgentKind other : allAgentKinds)
            model.setHookStatus(other, other == agent ? status : others);
        // The codex status line is independent of the hook rows; the view prefixes it with "Codex:
        // ".
        model.setCodexStatus(QStringLiteral("Connected: codex app-server"));
        RootView view(&model, nullptr);
        const QStringList rows = labelTexts(&view, QStringLiteral("hookStatus"));
        // One hookStatus label per agent. Indexing by the enum's numeric value assumes the labels
        // appear in the same order as allAgentKinds.
        QCOMPARE(rows.size(), qsizetype(std::size(allAgentKinds)));
        QCOMPARE(rows.at(qsizetype(agent)), text);
        QCOMPARE(labelTexts(&view, QStringLiteral("codexStatus")),
                 QStringList{QStringLiteral("Codex: Connected: codex app-server")});
        // Only one button can match here. "Uninstall Hooks" is shared by all agents, and the
        // opposite status of the others makes sure only the agent under test has it. For example,
        // Claude installed leaves Codex notInstalled, so only Claude shows Uninstall. When the
        // agent under test is not installed, its Install title is unique to it.
        QPushButton* press = buttonTitled(&view, button);
        QVERIFY(press);
        // Without installer handlers (demo mode) the press only changes the shown status.
        QTest::mouseClick(press, Qt::LeftButton);
        // Only the pressed agent's status moved, and every label still matches the view's own
        // formatting of each status.
        for (AgentKind other : allAgentKinds) {
            QCOMPARE(model.hookStatus(other), other == agent ? afterPress : others);
            QCOMPARE(labelTexts(&view, QStringLiteral("hookStatus")).at(qsizetype(other)),
                     view.hookStatusText(other));
        }
        // Rebuilds the expected label from the row. "Claude hooks: installed" cut at the first
        // colon gives "Claude hooks", then ": " and toText(notInstalled) are added, giving "Claude
        // hooks: notInstalled", provided toText spells statuses as the data rows do.
        QCOMPARE(labelTexts(&view, QStringLiteral("hookStatus")).at(qsizetype(agent)),
                 text.section(QLatin1Char(':'), 0, 0) + QStringLiteral(": ") + toText(afterPress));
    }

    // One row per agent: which Install button to press, and the hook label expected to stay
    // unchanged after the failure.
    void failingInstallShowsInTheBridgeLine_data() {
        QTest::addColumn<AgentKind>("agent");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("Claude Code") << AgentKind::claudeCode << "Install Claude Hooks"
                                     << "Claude hooks: notInstalled";
        QTest::newRow("Codex") << AgentKind::codex << "Install Codex Hooks"
                               << "Codex hooks: notInstalled";
    }
    // Starts from the model's default status, which the row's text shows as notInstalled.
    void failingInstallShowsInTheBridgeLine() {
        QFETCH(AgentKind, agent);
        QFETCH(QString, button);
        QFETCH(QString, text);
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        for (AgentKind other : allAgentKinds) {
            // Every agent's installer fails, but with different messages. If a press ran the wrong
            // agent's installer, the bridge line would read "the other agent's installer ran" and
            // the comparison below would fail.
            model.setInstallHooksHandler(other, [other, agent] {
                if (other != agent)
                    return Result<void>(
                        Error{Error::other, QStringLiteral("the other agent's installer ran")});
                return Result<void>(Error{Error::other, QStringLiteral("settings.json is not JSON")});
            });
        }
        RootView view(&model, nullptr);
        QTest::mouseClick(buttonTitled(&view, button), Qt::LeftButton);
        // A failed install shows as "Hook install error: " followed by the handler's message. The
        // hook label keeps its old status.
        QCOMPARE(labelTexts(&view, QStringLiteral("bridgeStatus")),
                 QStringList{QStringLiteral("Hook install error: settings.json is not JSON")});
        QCOMPARE(labelTexts(&view, QStringLiteral("hookStatus")).at(qsizetype(agent)), text);
    }

    // Checks a fresh model with no sessions and no bridge state yet.
    void emptyMenu() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        RootView view(&model, nullptr);
        // show() is needed because isVisible below is only true for widgets on a shown window.
        view.show();
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("noSessions"))->isVisible());
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("hint"))->isVisible());
        // Before any bridge status arrives, the line reads "Starting…".
        QCOMPARE(labelTexts(&view, QStringLiteral("bridgeStatus")),
                 QStringList{QStringLiteral("Starting\u2026")});
        QVERIFY(buttonTitled(&view, QStringLiteral("Quit Sprocklet")));
        QVERIFY(view.mascotSettings());
        // Size bounds: at least 420 wide, and a height between 480 and 640 inclusive.
        QVERIFY(view.width() >= 420);
        QVERIFY(view.height() >= 480 && view.height() <= 640);
        // A single click on Quit must emit quitRequested exactly once.
        QSignalSpy quit(&view, &RootView::quitRequested);
        QTest::mouseClick(buttonTitled(&view, QStringLiteral("Quit Sprocklet")), Qt::LeftButton);
        QCOMPARE(quit.count(), 1);
    }

    // Builds one Claude Code session that is working and one Codex session in error, then checks
    // how the rows and mascot read them.
    void sessionsAndHint() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        RootView view(&model, nullptr);
        view.show();
        model.setSessions(
            {session(AgentKind::claudeCode, QStringLiteral("a"), QStringLiteral("Refactor parser"),
                     QStringLiteral("/home/me/app"), AgentSessionState::working),
             session(AgentKind::codex, QStringLiteral("b"), QStringLiteral("Demo"),
                     QStringLiteral("/tmp/demo"), AgentSessionState::error)});
        // Once sessions arrive, the placeholder is deleted rather than hidden, so findChild
        // returns null. In the titles below, the project is the cwd's last component:
        // "/home/me/app" gives "app" and "/tmp/demo" gives "demo".
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("noSessions")));
        // Each named by its agent, project and title: never its raw id.
        QCOMPARE(labelTexts(&view, QStringLiteral("sessionTitle")),
                 (QStringList{QStringLiteral("Claude Code \u00b7 app \u00b7 Refactor parser"),
                              QStringLiteral("Codex \u00b7 demo \u00b7 Demo")}));
        // State labels follow session order and name each state as written in the enum.
        QCOMPARE(labelTexts(&view, QStringLiteral("sessionState")),
                 (QStringList{QStringLiteral("working"), QStringLiteral("error")}));
        QCOMPARE(labelTexts(&view, QStringLiteral("sessionDetail")),
                 (QStringList{QStringLiteral("/home/me/app"), QStringLiteral("/tmp/demo")}));
        // The aggregate is error: the still mascot carries the badge.
        QCOMPARE(view.mascot()->state(), AgentSessionState::error);
        QVERIFY(view.mascot()->showsBadge());

        // A request with only an id is enough to count as pending. shown() turns it into the form
        // the model's pending list takes.
        ClaudePermissionRequest request;
        request.requestID = QStringLiteral("r");
        model.setPendingRequests({request.shown()});
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("hint"))->isVisible());
        QVERIFY(
            view.findChild<QWidget*>(QStringLiteral("hint"))->findChildren<QLabel*>().constLast()->text() ==
            QStringLiteral("1 question waiting on the mascot"));
        // hintText switches to the plural from two on: 1 gives "question", 2 gives "questions".
        QCOMPARE(RootView::hintText(2), QStringLiteral("2 questions waiting on the mascot"));
    }

    // Each session row's "Go to session" asks for its own session.
    void sessionRowGoesToItsSession() {
        // Checks that each row's Go to session button reports its own session to the model.
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        RootView view(&model, nullptr);
        view.show();
        model.setSessions({session(AgentKind::claudeCode, QStringLiteral("a"), QStringLiteral("A"),
                                   QStringLiteral("/a"), AgentSessionState::working),
                           session(AgentKind::codex, QStringLiteral("b"), QStringLiteral("B"),
                                   QStringLiteral("/b"), AgentSessionState::needsInput)});
        QStringList asked;
        // Records which session was asked for, then calls done with success and no message to
        // finish the request.
        model.setGoToSessionHandler([&asked](const AgentSession& which, AppModel::GoToSessionDone done) {
            asked.append(which.id);
            done(true, QString());
        });
        const QList<QWidget*> rows = view.findChildren<QWidget*>(QStringLiteral("sessionRow"));
        QCOMPARE(rows.size(), 2);
        // Clicks the second row first. The order recorded proves each button is bound to its own
        // row, not to a position or to the most recent session.
        QTest::mouseClick(rows.at(1)->findChild<QToolButton*>(QStringLiteral("goToSession")), Qt::LeftButton);
        QTest::mouseClick(rows.at(0)->findChild<QToolButton*>(QStringLiteral("goToSession")), Qt::LeftButton);
        QCOMPARE(asked, (QStringList{QStringLiteral("codex:b"), QStringLiteral("claudeCode:a")}));
    }

    // A session long silent reads so, with its agent's pid, and the mascot no longer counts it as working;
    // its next sign of life makes it plain working again.
    void quietSessionAndItsPid() {
        // Builds a session marked quiet to check its label, detail line and effect on the mascot.
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        RootView view(&model, nullptr);
        view.show();
        AgentSession quiet =
            session(AgentKind::claudeCode, QStringLiteral("a"), QStringLiteral("Refactor parser"),
                    QStringLiteral("/home/me/app"), AgentSessionState::working);
        // A set pid is appended to the detail line after a bullet.
        quiet.pid = 4242;
        // Quiet for 20 minutes and 30 seconds. The label reads "20 min", so partial minutes are
        // dropped.
        quiet.quietSince = QDateTime::currentDateTimeUtc().addSecs(-20 * 60 - 30);
        model.setSessions({quiet});
        QCOMPARE(labelTexts(&view, QStringLiteral("sessionState")),
                 QStringList{QStringLiteral("working (no activity for 20 min)")});
        QCOMPARE(labelTexts(&view, QStringLiteral("sessionDetail")),
                 QStringList{QStringLiteral("/home/me/app \u2022 pid 4242")});
        // A quiet working session no longer makes the mascot working; with no other session, it
        // falls back to idle.
        QCOMPARE(view.mascot()->state(), AgentSessionState::idle);

        // A null quietSince means the session is active again. Its label loses the suffix and the
        // mascot counts it as working.
        quiet.quietSince = QDateTime();
        model.setSessions({quiet});
        QCOMPARE(labelTexts(&view, QStringLiteral("sessionState")), QStringList{QStringLiteral("working")});
        QCOMPARE(view.mascot()->state(), AgentSessionState::working);
    }

    // A hidden menu keeps its rows through model changes and shows the current sessions and hint once it is
    // shown again, on its own or inside the window that holds it.
    void hiddenMenuCatchesUpWhenShown_data() {
        // false shows the RootView as its own top-level window; true places it inside a parent
        // window and shows that window.
        QTest::addColumn<bool>("inWindow");
        QTest::newRow("own window") << false;
        QTest::newRow("inside a window") << true;
    }
    // Checks that a hidden menu keeps its stale rows, then rebuilds them once shown again.
    void hiddenMenuCatchesUpWhenShown() {
        QFETCH(bool, inWindow);
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        QWidget window;
        // The third argument is the parent. Inside a window, the window deletes the view;
        // otherwise ownWindow below holds and deletes it.
        auto* view = new RootView(&model, nullptr, inWindow ? &window : nullptr);
        std::unique_ptr<RootView> ownWindow(inWindow ? nullptr : view);
        // Whatever is shown and hidden is the outer window, or the view itself when it stands
        // alone.
        QWidget* shown = inWindow ? &window : view;
        shown->show();
        model.setSessions({session(AgentKind::claudeCode, QStringLiteral("a"), QStringLiteral("First"),
                                   QStringLiteral("/a"), AgentSessionState::working)});
        QCOMPARE(labelTexts(view, QStringLiteral("sessionTitle")),
                 QStringList{QStringLiteral("Claude Code \u00b7 a \u00b7 First")});
        // A QPointer turns null when its widget is deleted. That lets the test tell a kept row
        // from a rebuilt one.
        const QPointer<QWidget> row = view->findChild<QWidget*>(QStringLiteral("sessionRow"));
        QVERIFY(row);

        shown->hide();
        // Two changes arrive while hidden. Only the last list, Second and Third, should appear
        // once shown.
        model.setSessions({session(AgentKind::codex, QStringLiteral("b"), QStringLiteral("Second"),
                                   QStringLiteral("/b"), AgentSessionState::needsInput)});
        model.setSessions({session(AgentKind::codex, QStringLiteral("b"), QStringLiteral("Second"),
                                   QStringLiteral("/b"), AgentSessionState::needsInput),
                           session(AgentKind::claudeCode, QStringLiteral("c"), QStringLiteral("Third"),
                                   QStringLiteral("/c"), AgentSessionState::idle)});
        ClaudePermissionRequest request;
        request.requestID = QStringLiteral("r");
        model.setPendingRequests({request.shown()});
        // While hidden, neither the rows, the hint nor the mascot follow the model. The mascot
        // stays working even though the model now holds needsInput and idle.
        QVERIFY(row); // not rebuilt while hidden
        QCOMPARE(labelTexts(view, QStringLiteral("sessionTitle")),
                 QStringList{QStringLiteral("Claude Code \u00b7 a \u00b7 First")});
        QVERIFY(view->findChild<QWidget*>(QStringLiteral("hint"))->isHidden());
        QCOMPARE(view->mascot()->state(), AgentSessionState::working);

        // Showing again rebuilds the rows, deleting the old one, and brings the hint and mascot up
        // to date.
        shown->show();
        QVERIFY(row.isNull());
        QCOMPARE(labelTexts(view, QStringLiteral("sessionTitle")),
                 (QStringList{QStringLiteral("Codex \u00b7 b \u00b7 Second"),
                              QStringLiteral("Claude Code \u00b7 c \u00b7 Third")}));
        // For needsInput plus idle, the aggregate state is needsInput.
        QCOMPARE(view->mascot()->state(), AgentSessionState::needsInput);
        QVERIFY(view->findChild<QWidget*>(QStringLiteral("hint"))->isVisible());
        QCOMPARE(
            view->findChild<QWidget*>(QStringLiteral("hint"))->findChildren<QLabel*>().constLast()->text(),
            QStringLiteral("1 question waiting on the mascot"));
    }

    // "Recent" lists the prompts that ended, newest first, once opened: who asked, what, and how it ended.
    void recentListsThePromptsThatEnded() {
        // Checks the folded Recent list, its order, and updates that arrive while it is open.
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        RootView view(&model, nullptr);
        view.show();
        auto* toggle = view.findChild<QPushButton*>(QStringLiteral("recentToggle"));
        QVERIFY(toggle);
        // The toggle stays hidden until at least one prompt has ended.
        QVERIFY(toggle->isHidden()); // nothing has ended yet

        EndedPrompt allowed;
        // A local time is used so the heading reads 14:03 whatever the machine's time zone.
        allowed.endedAt = QDateTime(QDate(2026, 12, 17), QTime(14, 3)); // local time
        allowed.project = QStringLiteral("webapp");
        allowed.asked = QStringLiteral("Bash: make build");
        allowed.choice = QStringLiteral("Allow");
        allowed.place = AnswerPlace::card;
        // Copies the first prompt, then makes it a Codex prompt from a remote host, one minute
        // later at 14:04, with no choice, ending by timeout.
        EndedPrompt timedOut = allowed;
        timedOut.agent = AgentKind::codex;
        timedOut.origin = Origin::remoteHost(QStringLiteral("devbox"));
        timedOut.project = QStringLiteral("api");
        timedOut.endedAt = allowed.endedAt.addSecs(60);
        timedOut.choice.clear();
        timedOut.place = AnswerPlace::timedOut;
        model.addEndedPrompt(allowed);
        model.addEndedPrompt(timedOut);
        QVERIFY(toggle->isVisible());
        // Folded, the toggle shows a right-pointing triangle and the count. Opened, as checked at
        // the end, it shows a down-pointing one.
        QCOMPARE(toggle->text(), QStringLiteral("\u25b8 Recent (2)"));
        // While folded, the entry labels are not built or are hidden, so none are collected.
        QVERIFY(labelTexts(&view, QStringLiteral("recentHeading")).isEmpty()); // folded

        QTest::mouseClick(toggle, Qt::LeftButton);
        // Newest first: 14:04 comes before 14:03. A remote origin adds " on " and the host name to
        // the heading. The outcome reads "asked — choice, on the card" for a card answer, or
        // "asked — timed out".
        QCOMPARE(labelTexts(&view, QStringLiteral("recentHeading")),
                 (QStringList{QStringLiteral("14:04  Codex \u00b7 api on devbox"),
                              QStringLiteral("14:03  Claude Code \u00b7 webapp")}));
        QCOMPARE(labelTexts(&view, QStringLiteral("recentOutcome")),
                 (QStringList{QStringLiteral("Bash: make build \u2014 timed out"),
                              QStringLiteral("Bash: make build \u2014 Allow, on the card")}));

        // Another ending while open shows at once, at the top.
        EndedPrompt terminal = allowed;
        // Two minutes after the first prompt gives 14:05. Answered in the terminal with no choice,
        // it must land at index 0 while the list is open.
        terminal.endedAt = allowed.endedAt.addSecs(120);
        terminal.choice.clear();
        terminal.place = AnswerPlace::terminal;
        model.addEndedPrompt(terminal);
        QCOMPARE(labelTexts(&view, QStringLiteral("recentOutcome")).value(0),
                 QStringLiteral("Bash: make build \u2014 answered in the terminal"));
        QCOMPARE(toggle->text(), QStringLiteral("\u25be Recent (3)"));
    }

    // Checks that the Open at login switch writes and removes the autostart entry.
    void openAtLoginWritesAndRemovesTheEntry() {
        QTemporaryDir config;
        // The entry is rooted at a temporary config home with a fixed executable path, so the file
        // written is known in advance.
        AutostartEntry entry(config.path(), QStringLiteral("/opt/quorrel/bin/quorrel"));
        // The mascot store uses a subfolder of the same temporary directory, so it does not mix
        // with the autostart folder.
        AppModel model{MascotAssetStore(config.filePath(QStringLiteral("m")))};
        RootView view(&model, &entry);
        auto* toggle = view.findChild<ToggleSwitch*>(QStringLiteral("openAtLogin"));
        QVERIFY(toggle);
        QVERIFY(!toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton);
        // Turning the switch on writes autostart/quorrel.desktop under the given config home.
        // Turning it off deletes the file.
        const QString path = config.filePath(QStringLiteral("autostart/quorrel.desktop"));
        QVERIFY(QFile::exists(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
        QVERIFY(text.contains(QStringLiteral("\nExec=/opt/quorrel/bin/quorrel\n")));
        QVERIFY(toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!toggle->isChecked());
    }

    // A switch per agent and kind, and the grace period, follow the model's notification settings both ways.
    void notificationSwitchesFollowTheSettings() {
        // Checks that the notification switches and grace period follow the model both ways.
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.filePath(QStringLiteral("m")))};
        RootView view(&model, nullptr);
        auto* startedWorking =
            view.findChild<ToggleSwitch*>(QStringLiteral("notify:claudeCode:startedWorking"));
        auto* codexApproval = view.findChild<ToggleSwitch*>(QStringLiteral("notify:codex:needsApproval"));
        auto* grace = view.findChild<QSpinBox*>(QStringLiteral("focusGrace"));
        QVERIFY(startedWorking && codexApproval && grace);
        // By default every switch is on and the grace period is 20.
        QVERIFY(startedWorking->isChecked() && codexApproval->isChecked());
        QCOMPARE(grace->value(), 20);

        // Clicking one switch turns off only that agent and kind. Codex's startedWorking stays on.
        QTest::mouseClick(startedWorking, Qt::LeftButton);
        QVERIFY(!model.notificationSettings().isOn(AgentKind::claudeCode, NotificationKind::startedWorking));
        QVERIFY(model.notificationSettings().isOn(AgentKind::codex, NotificationKind::startedWorking));
        // The spin box counts seconds: 7 becomes 7000 ms in the settings.
        grace->setValue(7);
        QCOMPARE(model.notificationSettings().focusGrace, std::chrono::milliseconds(7000));

        // In the other direction, new settings pushed into the model move the switches without a
        // click.
        NotificationSettings changed = model.notificationSettings();
        changed.setOn(AgentKind::codex, NotificationKind::needsApproval, false);
        changed.setOn(AgentKind::claudeCode, NotificationKind::startedWorking, true);
        model.setNotificationSettings(changed);
        QVERIFY(!codexApproval->isChecked());
        QVERIFY(startedWorking->isChecked());
    }

    void autostartRespectsXdgConfigHome() {
        // Changes the real process environment, so the variable is unset again before this
        // function ends.
        qputenv("XDG_CONFIG_HOME", "/tmp/quorrel-xdg-test");
        QCOMPARE(AutostartEntry::defaultConfigHome(), QStringLiteral("/tmp/quorrel-xdg-test"));
        // A relative XDG_CONFIG_HOME is ignored, just like an unset one. Both fall back to
        // ~/.config under the home path.
        qputenv("XDG_CONFIG_HOME", "relative/is/ignored");
        QCOMPARE(AutostartEntry::defaultConfigHome(), QDir::homePath() + QStringLiteral("/.config"));
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(AutostartEntry::defaultConfigHome(), QDir::homePath() + QStringLiteral("/.config"));
    }

    // Each row gives an executable path and the Exec argument expected for it.
    void execArgument_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("argument");
        // A plain path is used unchanged, and a path with a space is wrapped in double quotes.
        QTest::newRow("plain") << "/usr/bin/quorrel"
                               << "/usr/bin/quorrel";
        QTest::newRow("space") << "/home/a b/quorrel"
                               << "\"/home/a b/quorrel\"";
        // The C++ literal decodes to the path quoted, with two backslashes before the $.
        QTest::newRow("shell characters") << "/x/$(rm)/q"
                                          << "\"/x/\\\\$(rm)/q\"";
        // Each % is doubled: 100% becomes 100%%.
        QTest::newRow("percent") << "/x/100%/q"
                                 << "/x/100%%/q";
    }
    void execArgument() {
        QFETCH(QString, executable);
        QFETCH(QString, argument);
        QCOMPARE(AutostartEntry::execArgument(executable), argument);
        // A newline in the executable would start a new line, and here a new group, in the file.
        // desktopEntry refuses it with a failed result.
        QVERIFY(!AutostartEntry::desktopEntry(QStringLiteral("/x\n[Evil]")).ok());
    }

    // Checks the three mascot upload rows through cancel, upload, refusal and reset.
    void settingsRowsBeforeAndAfterSaveAndReset() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.filePath(QStringLiteral("Mascots")))};
        MascotSettingsSection section(&model);
        QString picked;
        // The picker returns whatever picked holds. An empty string acts as a cancelled dialog.
        section.setFilePicker([&picked](QWidget*) { return picked; });
        const QList<MascotUploadRow*> rows = section.rows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(MascotUploadRow::label(rows.at(0)->slot()), QStringLiteral("Idle"));
        QCOMPARE(MascotUploadRow::label(rows.at(1)->slot()), QStringLiteral("Working"));
        QCOMPARE(MascotUploadRow::label(rows.at(2)->slot()), QStringLiteral("Needs Input"));
        for (MascotUploadRow* row : rows) {
            QCOMPARE(row->fileText(), QStringLiteral("Default"));
            QVERIFY(!row->hasResetButton());
            // With nothing uploaded, every row reads Default, has no reset button, and shows the
            // photo symbol.
            QCOMPARE(row->thumbnail()->symbol(), QStringLiteral("photo"));
        }
        QVERIFY(!section.showsError());

        // Cancelled dialog: nothing happens.
        rows.at(1)->chooseFile();
        // A cancelled pick stores nothing, so the asset revision stays at 0.
        QCOMPARE(model.mascotAssetRevision(), 0);

        picked = dir.filePath(QStringLiteral("Photo.PNG"));
        QImage image(40, 20, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(picked, "PNG"));
        rows.at(1)->chooseFile();
        // The stored file is named after the slot and keeps the picked extension as written:
        // "Photo.PNG" becomes "working.PNG". Only that row changes.
        QCOMPARE(rows.at(1)->fileText(), QStringLiteral("working.PNG"));
        QVERIFY(rows.at(1)->hasResetButton());
        QVERIFY(rows.at(1)->thumbnail()->showsImage());
        QCOMPARE(rows.at(0)->fileText(), QStringLiteral("Default"));

        picked = dir.filePath(QStringLiteral("clip.webp"));
        QFile webp(picked);
        QVERIFY(webp.open(QIODevice::WriteOnly));
        webp.write("x");
        webp.close();
        rows.at(0)->chooseFile();
        // A .webp file is refused by its extension. The section shows the error and the row stays
        // at Default.
        QVERIFY(section.showsError());
        QCOMPARE(section.errorText(),
                 QStringLiteral("Unsupported file type. Use PNG, JPG, GIF, MP4, or MOV."));
        QCOMPARE(rows.at(0)->fileText(), QStringLiteral("Default"));

        // A .mov file is accepted by extension even though its content is not a movie. Its row
        // shows the film symbol.
        picked = dir.filePath(QStringLiteral("clip.mov"));
        QFile mov(picked);
        QVERIFY(mov.open(QIODevice::WriteOnly));
        mov.write("not a movie");
        mov.close();
        rows.at(2)->chooseFile();
        QVERIFY(!section.showsError());
        QCOMPARE(rows.at(2)->fileText(), QStringLiteral("needsInput.mov"));
        QCOMPARE(rows.at(2)->thumbnail()->symbol(), QStringLiteral("film"));

        // Reset puts the slot back to Default, removes the reset button and restores the photo
        // symbol.
        rows.at(1)->reset();
        QCOMPARE(rows.at(1)->fileText(), QStringLiteral("Default"));
        QVERIFY(!rows.at(1)->hasResetButton());
        QCOMPARE(rows.at(1)->thumbnail()->symbol(), QStringLiteral("photo"));
    }

    void fileDialogOffersTheFiveTypes() {
        const QStringList filters = MascotSettingsSection::fileDialogFilters();
        // Six entries: one combining every pattern, then one for each type, with .jpg and .jpeg
        // sharing a single type.
        QCOMPARE(filters.size(), 6); // all of them together, then each type
        for (const char* pattern : {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.mp4", "*.mov"})
            QVERIFY(filters.first().contains(QLatin1String(pattern)));
        // The two movie types are the last two entries.
        QVERIFY(filters.at(4).startsWith(QStringLiteral("MPEG-4 movie")));
        QVERIFY(filters.at(5).startsWith(QStringLiteral("QuickTime movie")));
    }
};

// QTEST_MAIN builds the application object and runs each private slot in turn, with _data slots
// feeding their test functions.
QTEST_MAIN(TestStatusMenu)
#include "test_status_menu.moc"
