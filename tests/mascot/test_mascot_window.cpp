// SPDX-License-Identifier: MIT
#include "app/app_model.h"
#include "claude/claude_permission_request.h"
#include "look/gui_resources.h"
#include "look/theme.h"
#include "mascot/animated_mascot_view.h"
#include "mascot/draggable_hosting_view.h"
#include "mascot/mascot_side_panel.h"
#include "mascot/mascot_status.h"
#include "mascot/mascot_window_controller.h"
#include "mascot/needs_you_cue.h"
#include "mascot/status_pill.h"
#include "mascot/video_mascot_widget.h"
#include "ui/questions_panel.h"

#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace quorrel;

// Registers these types with Qt's meta-type system so they can serve as QTest data columns and be
// read back with QFETCH.
Q_DECLARE_METATYPE(quorrel::ScreenGeometry)
Q_DECLARE_METATYPE(quorrel::AgentSessionState)
Q_DECLARE_METATYPE(quorrel::MascotStatus::Dot)

namespace {

// Builds a Claude Code session whose key is made from the given id and whose title is that id;
// with the default id every call yields the same key.
AgentSession session(AgentSessionState state, const QString& id = QStringLiteral("s")) {
    AgentSession s;
    s.id = sessionKey(AgentKind::claudeCode, id);
    s.state = state;
    s.title = id;
    return s;
}

// Gives each state its own session with ids "0", "1", "2" and so on, so a list that repeats a
// state still holds distinct sessions.
QList<AgentSession> sessions(const QList<AgentSessionState>& states) {
    QList<AgentSession> list;
    int n = 0;
    for (AgentSessionState state : states)
        list.append(session(state, QString::number(n++)));
    return list;
}

// Builds a request for session "s" carrying one question with one choice; the question id is the
// request id plus ":q", so requests made with different ids never share question ids.
ClaudePermissionRequest claudeRequest(const QString& id) {
    ClaudePermissionRequest request;
    request.sessionID = QStringLiteral("s");
    request.requestID = id;
    AgentQuestion question;
    question.id = id + QStringLiteral(":q");
    question.prompt = QStringLiteral("Proceed?");
    question.choices = {
        AgentChoice{QStringLiteral("y"), QStringLiteral("Yes"), std::nullopt, QStringLiteral("yes")}};
    request.questions = {question};
    return request;
}

} // namespace

class TestMascotWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test function, so the GUI resources are set up before any widget
    // is built.
    void initTestCase() { initGuiResources(); }

    // Each row gives the session states and the expected status text, dot and count text. The rows
    // fix a precedence: needs input beats error, error beats working, working beats idle, and
    // ended reads as idle. The count covers every session, ended ones included, as "· n"; with no
    // sessions the count is empty and the text reads "Waiting for agent".
    void statusTable_data() {
        QTest::addColumn<QList<AgentSessionState>>("states");
        QTest::addColumn<QString>("text");
        QTest::addColumn<MascotStatus::Dot>("dot");
        QTest::addColumn<QString>("count");
        using S = AgentSessionState;
        using D = MascotStatus::Dot;
        QTest::newRow("no sessions") << QList<S>{} << "Waiting for agent" << D::secondary << "";
        QTest::newRow("two idle") << QList<S>{S::idle, S::idle} << "Idle" << D::secondary << "\u00b7 2";
        QTest::newRow("only ended") << QList<S>{S::ended} << "Idle" << D::secondary << "\u00b7 1";
        QTest::newRow("working") << QList<S>{S::idle, S::working} << "Working" << D::purple << "\u00b7 2";
        QTest::newRow("working and needs input")
            << QList<S>{S::working, S::needsInput} << "Needs input" << D::orange << "\u00b7 2";
        QTest::newRow("error beside idle")
            << QList<S>{S::error, S::idle} << "Agent error" << D::red << "\u00b7 2";
        QTest::newRow("error beside needs input")
            << QList<S>{S::error, S::needsInput} << "Needs input" << D::orange << "\u00b7 2";
        QTest::newRow("three") << QList<S>{S::working, S::idle, S::ended} << "Working" << D::purple
                               << "\u00b7 3";
    }
    void statusTable() {
        QFETCH(QList<AgentSessionState>, states);
        QFETCH(QString, text);
        QFETCH(MascotStatus::Dot, dot);
        QFETCH(QString, count);
        QTemporaryDir dir;
        // Each row gets a fresh model over an empty temporary asset folder, so no saved mascot
        // file from another test can leak in.
        AppModel model{MascotAssetStore(dir.path())};
        model.setSessions(sessions(states));
        VideoMascotWidget widget(&model);
        QCOMPARE(widget.status().text, text);
        QCOMPARE(widget.status().dot, dot);
        QCOMPARE(widget.pill()->countText(), count);
        // The accessible name repeats the status text after a fixed prefix, so it changes whenever
        // the text does.
        QCOMPARE(widget.accessibleName(), QStringLiteral("Sprocklet mascot, ") + text);
    }

    // Each of the four dots maps to exactly one theme colour.
    void dotColours() {
        QCOMPARE(MascotStatus::colour(MascotStatus::Dot::purple), Theme::purple());
        QCOMPARE(MascotStatus::colour(MascotStatus::Dot::orange), Theme::orange());
        QCOMPARE(MascotStatus::colour(MascotStatus::Dot::red), Theme::red());
        QCOMPARE(MascotStatus::colour(MascotStatus::Dot::secondary), Theme::secondaryText());
    }

    // In every row with a screen, the expected x centres the window in the chosen screen's
    // available area and y sits 36 below that area's top: for the laptop, (1440 − 360) / 2 = 540
    // and 25 + 36 = 61. A screen marked primary is chosen first, then the one holding the origin,
    // then the first listed; with no screens the result is (0, 0).
    void initialTopLeft_data() {
        QTest::addColumn<QList<ScreenGeometry>>("screens");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("topLeft");
        const ScreenGeometry laptop{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875), false};
        const ScreenGeometry left{QRect(-1920, 0, 1920, 1080), QRect(-1920, 0, 1920, 1040), false};
        ScreenGeometry primaryRight{QRect(1440, 0, 2560, 1440), QRect(1440, 32, 2560, 1408), true};
        QTest::newRow("one screen below a top panel")
            << QList<ScreenGeometry>{laptop} << QSize(360, 220) << QPoint(540, 61);
        QTest::newRow("origin screen listed second")
            << QList<ScreenGeometry>{left, laptop} << QSize(360, 220) << QPoint(540, 61);
        QTest::newRow("marked primary wins over the origin")
            << QList<ScreenGeometry>{laptop, primaryRight} << QSize(360, 220) << QPoint(1440 + 1100, 68);
        QTest::newRow("no screen at the origin: the first")
            << QList<ScreenGeometry>{left, ScreenGeometry{QRect(1920, 0, 800, 600), QRect(1920, 0, 800, 600),
                                                          false}}
            << QSize(360, 220) << QPoint(-1920 + 780, 36);
        QTest::newRow("height plays no part")
            << QList<ScreenGeometry>{laptop} << QSize(360, 999) << QPoint(540, 61);
        QTest::newRow("no screens") << QList<ScreenGeometry>{} << QSize(360, 220) << QPoint(0, 0);
    }
    void initialTopLeft() {
        QFETCH(QList<ScreenGeometry>, screens);
        QFETCH(QSize, size);
        QFETCH(QPoint, topLeft);
        QCOMPARE(MascotWindowController::initialTopLeft(size, screens), topLeft);
    }

    // Widening from 360 to 680 keeps the right edge fixed: 1000 + 360 − 680 = 680 is the new x,
    // with y and height unchanged; narrowing back restores the first frame exactly.
    void resizeKeepsTheTopRightCorner() {
        const QRect narrow(1000, 50, 360, 220);
        const QRect wide = MascotWindowController::resizedFrame(narrow, 680);
        QCOMPARE(wide, QRect(680, 50, 680, 220));
        QCOMPARE(MascotWindowController::resizedFrame(wide, 360), narrow);
    }

    // The window widens when a request arrives and narrows when the last one leaves, growing on its left
    // side, also after the user moved it.
    void windowFollowsPendingRequests() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        MascotWindowController controller(&model, new QuestionsPanel(&model));
        DraggableHostingView* panel = controller.panel();
        // The panel must float above other windows, have no frame and not take focus when shown.
        QVERIFY(panel->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(panel->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        QVERIFY(panel->testAttribute(Qt::WA_ShowWithoutActivating));
        controller.showPanel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QCOMPARE(panel->size(), QSize(360, 220));
        // Moves the window away from its initial place, as a user drag would, so the later checks
        // prove the resize works from wherever the window stands.
        panel->move(1000, 50);

        model.setPendingRequests({claudeRequest(QStringLiteral("r1")).shown()});
        // qWaitFor keeps processing events until the width reaches 680 or the wait times out, so a
        // resize that lands after the signal still counts.
        QVERIFY(QTest::qWaitFor([&] { return panel->width() == 680; }));
        QCOMPARE(panel->geometry(), QRect(680, 50, 680, 220));
        MascotSidePanel* questions = controller.widget()->sidePanel();
        QVERIFY(questions->isVisible());
        // Panel, gap and mascot fill the window exactly.
        QCOMPARE(questions->geometry(), QRect(0, 0, 312, 220));
        // The 312-wide panel plus an 8-pixel gap puts the mascot at x 320, and 320 + 360 = 680
        // reaches the window's right edge.
        QCOMPARE(controller.widget()->mascotView()->geometry(), QRect(320, 0, 360, 203));

        model.setPendingRequests(
            {claudeRequest(QStringLiteral("r1")).shown(), claudeRequest(QStringLiteral("r2")).shown()});
        // A second request must not widen the window again; the short wait gives any pending
        // resize time to happen before the geometry is checked.
        QTest::qWait(20);
        QCOMPARE(panel->geometry(), QRect(680, 50, 680, 220));

        model.setPendingRequests({});
        QVERIFY(QTest::qWaitFor([&] { return panel->width() == 360; }));
        // Narrowing returns to x 1000, where the window was moved, not to its initial position.
        QCOMPARE(panel->geometry(), QRect(1000, 50, 360, 220));
        QVERIFY(!questions->isVisible());
    }

    // fittedHeight is called with 1079 as the screen's last usable row. A wish below 220 rises to
    // the mascot's 220-pixel row, 900 is capped at 600, and from top 700 only 1079 − 700 + 1 = 380
    // rows fit; from top 950 only 130 would fit, but the 220 floor wins.
    void heightFitsTheScreen_data() {
        QTest::addColumn<int>("wanted");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("fitted");
        QTest::newRow("less than the mascot's row") << 100 << 36 << 220;
        QTest::newRow("as wanted") << 400 << 36 << 400;
        QTest::newRow("capped") << 900 << 36 << 600;
        QTest::newRow("what fits above the screen's bottom") << 500 << 700 << 380;
        QTest::newRow("never below the mascot's row") << 500 << 950 << 220;
    }

    void heightFitsTheScreen() {
        QFETCH(int, wanted);
        QFETCH(int, top);
        QFETCH(int, fitted);
        QCOMPARE(MascotWindowController::fittedHeight(wanted, top, 1079), fitted);
    }

    // Cards taller than the mascot's row make the window grow downwards so that they show without
    // scrolling; it shrinks back when they leave.
    void windowGrowsWithTallCards() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        auto* questions = new QuestionsPanel(&model);
        MascotWindowController controller(&model, questions);
        DraggableHostingView* panel = controller.panel();
        controller.showPanel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        // Remembers the top edge so the test can check that the window grows downward only.
        const int top = panel->y();

        QList<PendingAgentRequest> requests;
        // Three cards together are taller than the 220-pixel mascot row.
        for (int i = 0; i < 3; ++i)
            requests.append(claudeRequest(QStringLiteral("r%1").arg(i)).shown());
        model.setPendingRequests(requests);
        QVERIFY(QTest::qWaitFor([&] { return panel->width() == 680; }));
        // The actual height is printed if the check fails.
        QVERIFY2(panel->height() > 220 && panel->height() <= 600,
                 qPrintable(QString::number(panel->height())));
        QCOMPARE(panel->y(), top);
        // The questions panel spans the window's full height.
        QCOMPARE(questions->height(), panel->height());
        auto* scroll = questions->findChild<QScrollArea*>();
        QVERIFY(scroll);
        // A scroll range of 0 means every card shows without scrolling; QTRY_COMPARE retries while
        // the layout settles.
        QTRY_COMPARE(scroll->verticalScrollBar()->maximum(), 0);

        model.setPendingRequests({});
        QVERIFY(QTest::qWaitFor([&] { return panel->width() == 360; }));
        // Once the cards are gone the height drops back to the mascot's 220-pixel row.
        QCOMPARE(panel->height(), 220);
    }

    // Session events that leave the aggregate state and the mascot revision alone do not list the mascot
    // folder again: a file put there behind the model's back shows only once one of the two changes.
    void mascotFileIsLookedUpWhenStateOrRevisionChanges_data() {
        QTest::addColumn<bool>("byRevision");
        QTest::newRow("state changes") << false;
        QTest::newRow("revision changes") << true;
    }
    void mascotFileIsLookedUpWhenStateOrRevisionChanges() {
        QFETCH(bool, byRevision);
        QTemporaryDir dir;
        // Mascot assets live in a "Mascots" subfolder, apart from the image file saved later at
        // the folder's root.
        AppModel model{MascotAssetStore(dir.filePath(QStringLiteral("Mascots")))};
        VideoMascotWidget widget(&model);
        AnimatedMascotView* view = widget.mascotView();
        model.setSessions({session(AgentSessionState::working, QStringLiteral("a"))});
        // With no saved file yet, the identity holds no file name.
        QCOMPARE(view->currentIdentity(), QStringLiteral("working::0"));
        // A QPointer turns null once its widget is deleted, which the final check relies on.
        const QPointer<QWidget> builtIn = view->renderer();
        QVERIFY(builtIn);

        const QString png = dir.filePath(QStringLiteral("pick.png"));
        QImage image(20, 10, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(png));
        // Saving the image as the working mascot puts a file in the folder that the view has not
        // looked up yet.
        QVERIFY(model.mascotAssets().save(png, AgentSessionState::working).ok());

        // Adding and then removing a session changes the list while the aggregate state stays
        // working, so the view must keep both its identity and its renderer.
        model.setSessions({session(AgentSessionState::working, QStringLiteral("a")),
                           session(AgentSessionState::working, QStringLiteral("b"))});
        model.setSessions({session(AgentSessionState::working, QStringLiteral("b"))});
        QCOMPARE(view->currentIdentity(), QStringLiteral("working::0"));
        QCOMPARE(view->renderer(), builtIn.data());

        if (byRevision) {
            // Resetting the idle asset changes the mascot revision while the state stays working;
            // the identity then names the saved file and ends in 1.
            model.resetMascotAsset(AgentSessionState::idle);
            QCOMPARE(view->currentIdentity(), QStringLiteral("working:working.png:1"));
        } else {
            // Going idle and back to working changes the aggregate state twice; the file is found,
            // and the trailing number stays 0 since no revision changed.
            model.setSessions({session(AgentSessionState::idle, QStringLiteral("b"))});
            model.setSessions({session(AgentSessionState::working, QStringLiteral("b"))});
            QCOMPARE(view->currentIdentity(), QStringLiteral("working:working.png:0"));
        }
        // On either path the built-in renderer has been deleted in favour of one for the found
        // file.
        QVERIFY(builtIn.isNull());
    }

    void typingLetsTheWindowTakeFocusAndGivesItBack() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        // Built without a questions panel, unlike the controller tests above.
        MascotWindowController controller(&model);
        controller.showPanel();
        QVERIFY(QTest::qWaitForWindowExposed(controller.panel()));
        // Focus is refused until text editing starts.
        QVERIFY(!controller.panel()->acceptsFocus());
        Q_EMIT controller.widget()->textEditingStarted();
        // Focus is granted as soon as editing starts.
        QVERIFY(controller.panel()->acceptsFocus());
        Q_EMIT controller.widget()->textEditingFinished();
        // The check polls, so giving focus back may happen after further events rather than inside
        // the signal.
        QVERIFY(QTest::qWaitFor([&] { return !controller.panel()->acceptsFocus(); }));
    }

    // While a card waits or a session needs input, the question bubble of the still art is drawn over the
    // moving mascot; otherwise the mascot shows alone.
    void needsYouCueShowsWhileAnythingWaits() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        VideoMascotWidget widget(&model);
        widget.resize(360, 220);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        NeedsYouCue* cue = widget.needsYouCue();
        QVERIFY(!cue->isVisible());

        model.setPendingRequests({claudeRequest(QStringLiteral("r")).shown()});
        QVERIFY(cue->isVisible());
        // The cue stays within the mascot's area, the top mascotHeight rows of the widget.
        QVERIFY(QRect(0, 0, 360, VideoMascotWidget::mascotHeight).contains(cue->geometry()));
        // The bubble's orange, left of its question mark, over whatever frame the loop shows.
        const QImage shown = widget.grab().toImage();
        const QPoint inBubble =
            cue->geometry().topLeft() + QPoint(NeedsYouCue::side / 2 - 13, NeedsYouCue::side / 2 - 3);
        // grab() returns an image in device pixels, so the logical point is scaled by the device
        // pixel ratio before sampling.
        const QColor colour = shown.pixelColor(inBubble * shown.devicePixelRatio());
        QVERIFY2(colour.red() > 240 && qAbs(colour.green() - 0x9f) < 12 && colour.blue() < 60,
                 qPrintable(colour.name()));

        // Clearing the requests hides the cue; a session needing input shows it again, and a
        // working one hides it.
        model.setPendingRequests({});
        QVERIFY(!cue->isVisible());
        model.setSessions({session(AgentSessionState::needsInput)});
        QVERIFY(cue->isVisible());
        model.setSessions({session(AgentSessionState::working)});
        QVERIFY(!cue->isVisible());
    }

    void pillSitsOverTheMascotsLowerEdge() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        VideoMascotWidget widget(&model);
        widget.resize(360, 220);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        const QRect pill = widget.pill()->geometry();
        // QRect::bottom() is the last row inside the rect, so bottom() + 1 is the pill's lower
        // edge, expected 8 pixels above the mascot's 203-pixel height.
        QCOMPARE(pill.bottom() + 1, 203 - 8);
        // The pill's centre must lie within a pixel of 180, half of 360, allowing for integer
        // rounding of an odd width.
        QVERIFY(qAbs(pill.x() + pill.width() / 2 - 180) <= 1);
    }
};

// QTEST_MAIN creates a QApplication, which the widget tests need.
QTEST_MAIN(TestMascotWindow)
#include "test_mascot_window.moc"
