// SPDX-License-Identifier: MIT
#include "app/app_model.h"
#include "claude/claude_permission_request.h"
#include "look/choice_button.h"
#include "look/gui_resources.h"
#include "ui/card_fixtures.h"
#include "ui/pending_request_card.h"
#include "ui/questions_panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>

using namespace quorrel;
using namespace quorrel::testing;

// Lets PendingAgentRequest be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(quorrel::PendingAgentRequest)

namespace {

// Finds the full form's Send button by its object name "primary"; nullptr means the card has no
// Send, which is the quick form.
QPushButton* sendButton(QWidget* card) {
    for (QPushButton* button : card->findChildren<QPushButton*>()) {
        if (button->objectName() == QStringLiteral("primary"))
            return button;
    }
    return nullptr;
}

} // namespace

class TestPendingRequestCard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Loads the shared GUI resources before any card is built.
    void initTestCase() { initGuiResources(); }

    // Only a request with exactly one single-select question that has choices gets the quick form,
    // with or without free text; multi-select, text only, two questions or none all give the full
    // form.
    void quickOrFullForm_data() {
        QTest::addColumn<PendingAgentRequest>("request");
        QTest::addColumn<bool>("quick");
        QTest::newRow("one single-select question with choices")
            << request(QStringLiteral("r"), {question(QStringLiteral("q"), abc)}) << true;
        QTest::newRow("with free text as well")
            << request(QStringLiteral("r"), {question(QStringLiteral("q"), abc, true)}) << true;
        QTest::newRow("one multi-select question")
            << request(QStringLiteral("r"), {question(QStringLiteral("q"), abc, false, true)}) << false;
        QTest::newRow("no choices, free text")
            << request(QStringLiteral("r"), {question(QStringLiteral("q"), {}, true)}) << false;
        QTest::newRow("two questions") << request(QStringLiteral("r"), {question(QStringLiteral("q1"), abc),
                                                                        question(QStringLiteral("q2"), abc)})
                                       << false;
        QTest::newRow("no questions") << request(QStringLiteral("r"), {}) << false;
    }
    void quickOrFullForm() {
        QFETCH(PendingAgentRequest, request);
        QFETCH(bool, quick);
        // No model and the default timing: this test only inspects the card's structure and never
        // answers.
        PendingRequestCard card(nullptr, request);
        QCOMPARE(card.isQuickForm(), quick);
        // The quick form answers with a tap; only the full form has a Send button and check boxes.
        QCOMPARE(sendButton(&card) != nullptr, !quick);
        // Every choice button is checkable only in the full form; quick-form buttons answer when
        // pressed instead of ticking.
        for (ChoiceButton* button : card.findChildren<ChoiceButton*>())
            QCOMPARE(button->isCheckable(), !quick);
    }

    void quickChoiceAnswersAtOnce() {
        RecordingModel recorder;
        // noHold lets choices answer at once, without the usual wait after the card appears.
        PendingRequestCard card(&recorder.model,
                                request(QStringLiteral("r1"), {question(QStringLiteral("q"), abc)}), nullptr,
                                noHold);
        // At width 300 and its hinted height the buttons get real geometry, so mouse clicks land
        // on them.
        card.resize(300, card.sizeHint().height());
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        ChoiceButton* beta = choiceButton(&card, QStringLiteral("Beta"));
        QVERIFY(beta);
        QTest::mouseClick(beta, Qt::LeftButton);
        QCOMPARE(recorder.answers.size(), 1);
        QCOMPARE(recorder.answers.at(0).first, QStringLiteral("r1"));
        // The answer is keyed by question id and carries the choice's value "b", not its label
        // "Beta".
        QCOMPARE(recorder.answers.at(0).second, (AnswerMap{{QStringLiteral("q"), {QStringLiteral("b")}}}));
        // Pressing again sends again: the quick form never blocks.
        QTest::mouseClick(beta, Qt::LeftButton);
        QCOMPARE(recorder.answers.size(), 2);
    }

    // An agent's question may carry most of the bridge's 256 KiB: the card lays out only the start of it and
    // says how much is left out, and the choice still answers with its whole value.
    void longQuestionTextsShowTheirStartAndSayTheRestIsCut() {
        // The prompt is 7 + 100000 = 100007 characters; the card shows the first 2000 and appends
        // "(cut: 98007 more characters)", which keeps the label under 2100.
        const QString prompt = QStringLiteral("Which? ") + QString(100000, QLatin1Char('p'));
        // A 5000-character label and a 6 + 5000 = 5006-character value, so label and value are
        // long in different ways.
        const QString label = QString(5000, QLatin1Char('l'));
        const QString value = QStringLiteral("value ") + QString(5000, QLatin1Char('v'));
        AgentQuestion asked =
            question(QStringLiteral("q"),
                     {choice(QStringLiteral("a"), label, value, QString(5000, QLatin1Char('d')))});
        asked.prompt = prompt;
        RecordingModel recorder;
        PendingRequestCard card(&recorder.model, request(QStringLiteral("r1"), {asked}), nullptr, noHold);
        const QList<QLabel*> labels = card.findChildren<QLabel*>();
        const auto shownPrompt = std::find_if(labels.cbegin(), labels.cend(), [](const QLabel* shown) {
            return shown->text().startsWith(QStringLiteral("Which? "));
        });
        QVERIFY(shownPrompt != labels.cend());
        QVERIFY((*shownPrompt)->text().size() < 2100);
        QVERIFY((*shownPrompt)
                    ->text()
                    .endsWith(QStringLiteral("(cut: %1 more characters)").arg(prompt.size() - 2000)));
        const QList<ChoiceButton*> buttons = card.findChildren<ChoiceButton*>();
        QCOMPARE(buttons.size(), 1);
        // The label is cut to its first 300 characters: 5000 - 300 = 4700 left out.
        QVERIFY(buttons.at(0)->label().endsWith(QStringLiteral("(cut: 4700 more characters)")));
        card.resize(300, card.sizeHint().height());
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QTest::mouseClick(buttons.at(0), Qt::LeftButton);
        QCOMPARE(recorder.answers.size(), 1);
        // The answer carries all 5006 characters of the value, untouched by the cut applied to
        // what is shown.
        QCOMPARE(recorder.answers.at(0).second, (AnswerMap{{QStringLiteral("q"), {value}}}));
    }

    // Quick form with free text: the field's text is trimmed before sending, and text that trims
    // to nothing keeps the arrow disabled and sends nothing.
    void quickFreeTextIsTrimmedAndBlankTextSendsNothing() {
        RecordingModel recorder;
        PendingRequestCard card(&recorder.model,
                                request(QStringLiteral("r1"), {question(QStringLiteral("q"), abc, true)}),
                                nullptr, noHold);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        auto* field = card.findChild<QLineEdit*>(QStringLiteral("answerText"));
        auto* arrow = card.findChild<QToolButton*>(QStringLiteral("sendFreeText"));
        QVERIFY(field && arrow);
        QCOMPARE(field->placeholderText(), QStringLiteral("Other\u2026"));
        QVERIFY(!arrow->isEnabled());

        // Three spaces trim to empty, so the arrow stays off and Return sends no answer.
        QTest::keyClicks(field, QStringLiteral("   "));
        QVERIFY(!arrow->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(recorder.answers.isEmpty());

        field->clear();
        // setText feeds the same state as typing: the arrow enables, and the sent answer is
        // trimmed to "yes".
        card.setText(QStringLiteral("q"), QStringLiteral("  yes \n"));
        QVERIFY(arrow->isEnabled());
        QTest::mouseClick(arrow, Qt::LeftButton);
        QCOMPARE(recorder.answers.size(), 1);
        QCOMPARE(recorder.answers.at(0).second, (AnswerMap{{QStringLiteral("q"), {QStringLiteral("yes")}}}));

        // The text stays after a send, so Return in the field sends a second answer; the quick
        // form does not lock after answering.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(recorder.answers.size(), 2);
    }

    // Two questions force the full form so choices tick. In a single-select question ticking B
    // unticks A, and unticking B leaves the question with no choice.
    void tickRules() {
        PendingRequestCard single(nullptr,
                                  request(QStringLiteral("r"), {question(QStringLiteral("q"), abc),
                                                                question(QStringLiteral("q2"), abc)}),
                                  nullptr, noHold);
        single.setTicked(QStringLiteral("q"), QStringLiteral("A"), true);
        single.setTicked(QStringLiteral("q"), QStringLiteral("B"), true);
        QVERIFY(!single.isTicked(QStringLiteral("q"), QStringLiteral("A")));
        QVERIFY(single.isTicked(QStringLiteral("q"), QStringLiteral("B")));
        single.setTicked(QStringLiteral("q"), QStringLiteral("B"), false);
        QVERIFY(!single.isTicked(QStringLiteral("q"), QStringLiteral("B")));
        // With nothing ticked and no text, answers give nothing for q.
        QCOMPARE(single.answers().value(QStringLiteral("q")), QStringList{});

        // A single multi-select question also gives the full form.
        PendingRequestCard multi(
            nullptr, request(QStringLiteral("r"), {question(QStringLiteral("q"), abc, false, true)}), nullptr,
            noHold);
        multi.show();
        // Ticked C, then A: sent in the order of the choices.
        QTest::mouseClick(choiceButton(&multi, QStringLiteral("Gamma")), Qt::LeftButton);
        QTest::mouseClick(choiceButton(&multi, QStringLiteral("Alpha")), Qt::LeftButton);
        QVERIFY(choiceButton(&multi, QStringLiteral("Gamma"))->isChecked());
        // A and C stay ticked together and come out in the choices' order, a then c, whatever
        // order they were clicked in.
        QCOMPARE(multi.answers(),
                 (AnswerMap{{QStringLiteral("q"), {QStringLiteral("a"), QStringLiteral("c")}}}));
        // Clicking a ticked choice again unticks it.
        QTest::mouseClick(choiceButton(&multi, QStringLiteral("Gamma")), Qt::LeftButton);
        QCOMPARE(multi.answers(), (AnswerMap{{QStringLiteral("q"), {QStringLiteral("a")}}}));

        // The full form's single-select check boxes behave like radio buttons.
        single.show();
        QTest::mouseClick(choiceButton(&single, QStringLiteral("Alpha")), Qt::LeftButton);
        QTest::mouseClick(choiceButton(&single, QStringLiteral("Beta")), Qt::LeftButton);
        QVERIFY(!choiceButton(&single, QStringLiteral("Alpha"))->isChecked());
    }

    // The two-question request has q1 multi-select with free text and q2 text only; Send needs
    // every question answered by a tick or non-blank text. No questions at all is submittable; a
    // question with neither choices nor free text never is.
    void canSubmit_data() {
        QTest::addColumn<PendingAgentRequest>("request");
        QTest::addColumn<QStringList>("ticks"); // "question/choice"
        QTest::addColumn<QStringList>("texts"); // "question=text"
        QTest::addColumn<bool>("expected");
        const auto two = request(QStringLiteral("r"), {question(QStringLiteral("q1"), abc, true, true),
                                                       question(QStringLiteral("q2"), {}, true)});
        QTest::newRow("nothing answered") << two << QStringList{} << QStringList{} << false;
        QTest::newRow("one of two answered")
            << two << QStringList{QStringLiteral("q1/A")} << QStringList{} << false;
        QTest::newRow("tick and text")
            << two << QStringList{QStringLiteral("q1/A")} << QStringList{QStringLiteral("q2=ok")} << true;
        QTest::newRow("blank text does not count")
            << two << QStringList{QStringLiteral("q1/A")} << QStringList{QStringLiteral("q2= \n ")} << false;
        QTest::newRow("text for both")
            << two << QStringList{} << QStringList{QStringLiteral("q1=x"), QStringLiteral("q2=y")} << true;
        QTest::newRow("no questions")
            << request(QStringLiteral("r"), {}) << QStringList{} << QStringList{} << true;
        QTest::newRow("no choices and no free text")
            << request(QStringLiteral("r"), {question(QStringLiteral("q"), {})}) << QStringList{}
            << QStringList{} << false;
    }
    void canSubmit() {
        QFETCH(PendingAgentRequest, request);
        QFETCH(QStringList, ticks);
        QFETCH(QStringList, texts);
        QFETCH(bool, expected);
        PendingRequestCard card(nullptr, request);
        for (const QString& tick : ticks)
            card.setTicked(tick.section(QLatin1Char('/'), 0, 0), tick.section(QLatin1Char('/'), 1), true);
        for (const QString& text : texts)
            card.setText(text.section(QLatin1Char('='), 0, 0), text.section(QLatin1Char('='), 1));
        QCOMPARE(card.canSubmit(), expected);
        // Only the full form has Send, and its enabled state must match canSubmit.
        if (QPushButton* send = sendButton(&card))
            QCOMPARE(send->isEnabled(), expected);
    }

    // q1 has both a tick and text: the tick wins and the text is dropped; q2's text is trimmed.
    void answerMapPrefersChoicesOverText() {
        PendingRequestCard card(nullptr,
                                request(QStringLiteral("r"), {question(QStringLiteral("q1"), abc, true, true),
                                                              question(QStringLiteral("q2"), abc, true)}));
        card.setTicked(QStringLiteral("q1"), QStringLiteral("B"), true);
        card.setText(QStringLiteral("q1"), QStringLiteral("ignored"));
        card.setText(QStringLiteral("q2"), QStringLiteral("  yes \n"));
        QCOMPARE(card.answers(), (AnswerMap{{QStringLiteral("q1"), {QStringLiteral("b")}},
                                            {QStringLiteral("q2"), {QStringLiteral("yes")}}}));
    }

    // A text-only question gives the full form, whose field placeholder ("Other answer") differs
    // from the quick form's.
    void sendShowsSendingUntilTheAnswerIsDelivered() {
        RecordingModel recorder;
        PendingRequestCard card(&recorder.model,
                                request(QStringLiteral("r2"), {question(QStringLiteral("q"), {}, true)}),
                                nullptr, noHold);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        auto* field = card.findChild<QLineEdit*>(QStringLiteral("answerText"));
        QCOMPARE(field->placeholderText(), QStringLiteral("Other answer"));
        QPushButton* send = sendButton(&card);
        QVERIFY(!send->isEnabled());
        QTest::keyClicks(field, QStringLiteral(" done "));
        QVERIFY(send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton);
        // After the click, Send shows "Sending…" and stays disabled until the model calls back
        // with the delivery result.
        QCOMPARE(send->text(), QStringLiteral("Sending\u2026"));
        QVERIFY(!send->isEnabled());
        QCOMPARE(recorder.answers.size(), 1);
        QCOMPARE(recorder.answers.at(0).second, (AnswerMap{{QStringLiteral("q"), {QStringLiteral("done")}}}));
        // A failed delivery only makes the form usable again.
        recorder.replies.takeFirst()(false);
        QVERIFY(QTest::qWaitFor([&] { return send->text() == QStringLiteral("Send"); }));
        QVERIFY(send->isEnabled());
    }

    // A question with neither choices nor free text can never be answered: Send is disabled and a
    // direct send() is refused too, so dismissing, which cancels the request id, is the only way
    // out.
    void unanswerableRequestCanOnlyBeDismissed() {
        RecordingModel recorder;
        PendingRequestCard card(&recorder.model,
                                request(QStringLiteral("r3"), {question(QStringLiteral("q"), {})}));
        card.show();
        QVERIFY(!sendButton(&card)->isEnabled());
        card.send();
        QVERIFY(recorder.answers.isEmpty());
        auto* dismiss = card.findChild<QToolButton*>(QStringLiteral("dismiss"));
        QTest::mouseClick(dismiss, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return recorder.cancelled == QStringList{QStringLiteral("r3")}; }));
    }

    // "Go to session" asks for the session that asks, of its host, whatever the card's answers are doing.
    void goToSessionAsksForTheCardsSession_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("key");
        QTest::newRow("this machine") << QString() << QStringLiteral("claudeCode:s1");
        QTest::newRow("another host") << QStringLiteral("dev") << QStringLiteral("claudeCode@dev:s1");
    }
    void goToSessionAsksForTheCardsSession() {
        QFETCH(QString, host);
        QFETCH(QString, key);
        RecordingModel recorder;
        AgentSession here;
        here.id = QStringLiteral("claudeCode:s1");
        AgentSession there;
        there.id = QStringLiteral("claudeCode@dev:s1");
        there.origin = Origin::remoteHost(QStringLiteral("dev"));
        recorder.model.setSessions({here, there});
        QStringList asked;
        recorder.model.setGoToSessionHandler(
            [&asked](const AgentSession& session, AppModel::GoToSessionDone done) {
                asked.append(session.id);
                // Reporting success keeps the shell from showing a location box, so this test sees
                // only the session lookup.
                done(true, QString());
            });
        PendingAgentRequest asking = request(QStringLiteral("r4"), {question(QStringLiteral("q"), abc)});
        asking.origin = host.isEmpty() ? Origin::thisMachine() : Origin::remoteHost(host);
        PendingRequestCard card(&recorder.model, asking);
        card.show();
        auto* goTo = card.findChild<QToolButton*>(QStringLiteral("goToSession"));
        QVERIFY(goTo);
        QTest::mouseClick(goTo, Qt::LeftButton);
        // Exactly one go-to, for the session matching the request's origin; the card's answers and
        // cancel stay untouched.
        QCOMPARE(asked, QStringList{key});
        QVERIFY(recorder.answers.isEmpty());
        QVERIFY(recorder.cancelled.isEmpty());
    }

    // Cards are keyed by request id: one leaving takes nothing from the others, and none changes place.
    void panelKeepsTypedTextWhenAnotherCardLeaves() {
        RecordingModel recorder;
        QuestionsPanel panel(&recorder.model);
        const auto r1 = request(QStringLiteral("r1"), {question(QStringLiteral("q1"), {}, true)});
        const auto r2 = request(QStringLiteral("r2"), {question(QStringLiteral("q2"), abc)});
        const auto r3 = request(QStringLiteral("r3"), {question(QStringLiteral("q3"), abc, true, true)});
        // Three cards, in the order the requests were given.
        panel.setRequests({r1, r2, r3});
        QList<PendingRequestCard*> cards = panel.cards();
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards.at(0)->request().id, QStringLiteral("r1"));
        QCOMPARE(cards.at(2)->request().id, QStringLiteral("r3"));
        // Drafts on the first and third cards: typed text on one, a tick and text on the other.
        cards.at(0)->setText(QStringLiteral("q1"), QStringLiteral("draft one"));
        cards.at(2)->setTicked(QStringLiteral("q3"), QStringLiteral("B"), true);
        cards.at(2)->setText(QStringLiteral("q3"), QStringLiteral("draft three"));
        PendingRequestCard* first = cards.at(0);
        PendingRequestCard* third = cards.at(2);

        // Dropping r2 keeps the very same card objects for r1 and r3, compared by pointer, with
        // their drafts intact.
        panel.setRequests({r1, r3});
        QCOMPARE(panel.cards(), (QList<PendingRequestCard*>{first, third}));
        QCOMPARE(first->text(QStringLiteral("q1")), QStringLiteral("draft one"));
        QCOMPARE(first->findChild<QLineEdit*>(QStringLiteral("answerText"))->text(),
                 QStringLiteral("draft one"));
        QVERIFY(third->isTicked(QStringLiteral("q3"), QStringLiteral("B")));

        // Published again with the same id (and changed content), listed in another order: same card, same
        // place, same drafts.
        auto r1Again = r1;
        // Same id with a changed prompt, listed after r3: the card is kept in its old place and
        // keeps its draft.
        r1Again.questions[0].prompt = QStringLiteral("Reworded");
        panel.setRequests({r3, r1Again});
        QCOMPARE(panel.cards(), (QList<PendingRequestCard*>{first, third}));
        QCOMPARE(first->findChild<QLineEdit*>(QStringLiteral("answerText"))->text(),
                 QStringLiteral("draft one"));
        // An empty list removes every card.
        panel.setRequests({});
        QVERIFY(panel.cards().isEmpty());
    }

    // A newcomer goes below the cards already shown, whatever its id (random for Claude Code) and wherever
    // the list puts it: no card moves for it.
    void panelKeepsTheOrderOfArrival() {
        // No model: the panel is driven only through setRequests.
        QuestionsPanel panel(nullptr);
        const auto card = [](const QString& id) { return request(id, {question(QStringLiteral("q"), abc)}); };
        panel.setRequests({card(QStringLiteral("f1"))});
        // 0a arrives listed before f1 but is placed after it, because f1 was shown first.
        panel.setRequests({card(QStringLiteral("0a")), card(QStringLiteral("f1"))});
        panel.setRequests({card(QStringLiteral("0a")), card(QStringLiteral("f1")), card(QStringLiteral("c2")),
                           card(QStringLiteral("b3"))});
        QStringList ids;
        for (const PendingRequestCard* shown : panel.cards())
            ids.append(shown->request().id);
        QCOMPARE(ids, (QStringList{QStringLiteral("f1"), QStringLiteral("0a"), QStringLiteral("c2"),
                                   QStringLiteral("b3")}));
        // One leaving closes the gap; the others keep their order.
        panel.setRequests(
            {card(QStringLiteral("b3")), card(QStringLiteral("0a")), card(QStringLiteral("c2"))});
        ids.clear();
        for (const PendingRequestCard* shown : panel.cards())
            ids.append(shown->request().id);
        QCOMPARE(ids, (QStringList{QStringLiteral("0a"), QStringLiteral("c2"), QStringLiteral("b3")}));
    }

    // A card's answers wait a moment after it appears, changes or moves, and look disabled meanwhile: no
    // click, Enter or Send gets through until the whole hold has passed.
    void answersHeldAfterTheCardAppearsChangesOrMoves_data() {
        QTest::addColumn<QString>("cause");
        QTest::newRow("appears") << QStringLiteral("appear");
        QTest::newRow("content changes") << QStringLiteral("change");
        QTest::newRow("moves") << QStringLiteral("move");
        QTest::newRow("shown again") << QStringLiteral("reshow");
    }
    // ManualClock moves only when clock.now is changed and check() is called, so the end of a hold
    // can be placed to the millisecond.
    void answersHeldAfterTheCardAppearsChangesOrMoves() {
        QFETCH(QString, cause);
        RecordingModel recorder;
        ManualClock clock;
        QWidget window;
        window.resize(340, 400);
        const auto asked = request(QStringLiteral("r1"), {question(QStringLiteral("q"), abc)});
        // Parented to window, which owns and frees it, and given the manual clock's timing.
        auto* card = new PendingRequestCard(&recorder.model, asked, &window, clock.timing());
        card->setGeometry(0, 0, 320, card->heightForWidth(320));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Lets the show and expose events reach the card so its first hold starts.
        QCoreApplication::processEvents();
        ChoiceHold* hold = card->choiceHold();
        ChoiceButton* beta = choiceButton(card, QStringLiteral("Beta"));
        QVERIFY(hold->isHolding());
        if (cause != QLatin1String("appear")) {
            // A full default length ends the first hold, so the cause tried next must start a new
            // one.
            clock.now += ChoiceHold::defaultLength;
            hold->check();
            QVERIFY(!hold->isHolding());
            QVERIFY(beta->isEnabled());
            if (cause == QLatin1String("change")) {
                auto reworded = asked;
                reworded.questions[0].prompt = QStringLiteral("Reworded");
                // setRequest with a reworded prompt rebuilds the buttons, so Beta is looked up
                // again.
                card->setRequest(reworded);
                beta = choiceButton(card, QStringLiteral("Beta"));
            } else if (cause == QLatin1String("move")) {
                card->move(0, 40);
            } else {
                window.hide();
                window.show();
            }
        }
        // Each cause, appearing, changing, moving or being shown again, leaves the card holding
        // with its buttons disabled.
        QVERIFY(hold->isHolding());
        QVERIFY(!beta->isEnabled());
        // Neither a mouse click nor a direct choose() gets through while holding.
        QTest::mouseClick(beta, Qt::LeftButton);
        card->choose(asked.questions[0].choices[0]);
        QVERIFY(recorder.answers.isEmpty());

        // One millisecond short of the default length still holds; the hold ends exactly when the
        // full length has passed.
        clock.now += ChoiceHold::defaultLength - std::chrono::milliseconds(1);
        hold->check();
        QVERIFY(hold->isHolding());
        clock.now += std::chrono::milliseconds(1);
        hold->check();
        QVERIFY(!hold->isHolding());
        QVERIFY(beta->isEnabled());
        QTest::mouseClick(beta, Qt::LeftButton);
        QCOMPARE(recorder.answers.size(), 1);
        QCOMPARE(recorder.answers.at(0).second, (AnswerMap{{QStringLiteral("q"), {QStringLiteral("b")}}}));
    }

    // The full form's ticks and Send are held alike.
    void fullFormHeldAlike() {
        // A multi-select question gives the full form, whose ticks and Send obey the same hold.
        RecordingModel recorder;
        ManualClock clock;
        PendingRequestCard card(
            &recorder.model, request(QStringLiteral("r1"), {question(QStringLiteral("q"), abc, false, true)}),
            nullptr, clock.timing());
        // A tick set before the card is shown stays; what the hold blocks is the user's clicks and
        // the send.
        card.setTicked(QStringLiteral("q"), QStringLiteral("A"), true);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QPushButton* send = sendButton(&card);
        QVERIFY(!send->isEnabled());
        QVERIFY(!choiceButton(&card, QStringLiteral("Gamma"))->isEnabled());
        QTest::mouseClick(choiceButton(&card, QStringLiteral("Gamma")), Qt::LeftButton);
        // send() during the hold is refused, and the click on Gamma did not tick it.
        card.send();
        QVERIFY(!card.isTicked(QStringLiteral("q"), QStringLiteral("C")));
        QVERIFY(recorder.answers.isEmpty());
        clock.now += ChoiceHold::defaultLength;
        card.choiceHold()->check();
        QVERIFY(send->isEnabled());
        QTest::mouseClick(choiceButton(&card, QStringLiteral("Gamma")), Qt::LeftButton);
        QTest::mouseClick(send, Qt::LeftButton);
        // After the hold both ticks count: a set before showing and c clicked afterwards, sent in
        // choice order.
        QCOMPARE(recorder.answers.size(), 1);
        QCOMPARE(recorder.answers.at(0).second,
                 (AnswerMap{{QStringLiteral("q"), {QStringLiteral("a"), QStringLiteral("c")}}}));
    }

    // The race of a new card and a click: card A is shown and settled, something happens, and a click lands
    // where A's first choice was. Whatever is there now, only A may be answered by it, and a card that just
    // moved there takes no click.
    void clickAimedAtOneCardNeverAnswersAnother_data() {
        // Card ids are ffff-a and 0000-b. "arrive" adds B listed first, yet A keeps its place, so
        // the click still answers A. "leave" starts with B under A and removes A, so B slides
        // under the click but has just moved and is held. "window" moves the panel, so A moved
        // with it and is held.
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("answered"); // by the click
        // B's id sorts before A's: a list in id order would put B where A was.
        QTest::newRow("a newcomer arrives")
            << QStringLiteral("arrive") << QStringList{QStringLiteral("ffff-a")};
        QTest::newRow("the card above leaves") << QStringLiteral("leave") << QStringList{};
        QTest::newRow("the window moves") << QStringLiteral("window") << QStringList{};
    }
    void clickAimedAtOneCardNeverAnswersAnother() {
        QFETCH(QString, event);
        QFETCH(QStringList, answered);
        RecordingModel recorder;
        ManualClock clock;
        QuestionsPanel panel(&recorder.model, nullptr, clock.timing());
        const auto a = request(QStringLiteral("ffff-a"), {question(QStringLiteral("qa"), abc)});
        const auto b = request(QStringLiteral("0000-b"), {question(QStringLiteral("qb"), abc)});
        // Lets pending events run, then advances by a full hold and checks every card, so every
        // card shown is released.
        const auto settle = [&] {
            QCoreApplication::processEvents();
            clock.now += ChoiceHold::defaultLength;
            for (PendingRequestCard* card : panel.cards())
                card->choiceHold()->check();
        };
        // Only the leave case starts with B below A, so that A's removal can move B up.
        panel.setRequests(event == QLatin1String("leave") ? QList<PendingAgentRequest>{a, b}
                                                          : QList<PendingAgentRequest>{a});
        panel.resize(320, 600);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        settle();
        ChoiceButton* aimedAt = choiceButton(panel.cards().constFirst(), QStringLiteral("Alpha"));
        QVERIFY(aimedAt->isEnabled());
        // The aim is kept in panel coordinates, so it stays on the same spot of the panel whatever
        // moves beneath or with it.
        const QPoint aim = aimedAt->mapTo(&panel, aimedAt->rect().center());

        if (event == QLatin1String("arrive")) {
            panel.setRequests({b, a});
        } else if (event == QLatin1String("leave")) {
            panel.setRequests({b}); // A was answered in its terminal
        } else {
            panel.move(panel.pos() + QPoint(0, 60));
        }
        // Lets the new layout or move reach the cards so their holds can start.
        QCoreApplication::processEvents();
        // Every card but the one the click may answer is held (B new or moved, A moved with the window).
        const auto othersHeld = [&] {
            const QList<PendingRequestCard*> cards = panel.cards();
            return std::all_of(cards.cbegin(), cards.cend(), [&](PendingRequestCard* card) {
                return card->choiceHold()->isHolding() || answered.contains(card->request().id);
            });
        };
        // QTRY_VERIFY allows for holds that start on events arriving after this point.
        QTRY_VERIFY(othersHeld());
        // The click lands on a first choice in every case: A's own, or B's that slid under it.
        auto* under = qobject_cast<ChoiceButton*>(panel.childAt(aim));
        QVERIFY(under);
        QCOMPARE(under->label(), QStringLiteral("Alpha"));
        // Clicks at the aim point translated into that button's own coordinates.
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(&panel, aim));
        QStringList ids;
        for (const auto& [id, answers] : std::as_const(recorder.answers))
            ids.append(id);
        QCOMPARE(ids, answered);

        // What the click did not answer still waits, and answers once its hold has passed.
        settle();
        // In the window case A is still waiting; in the others B is.
        const QString waiting = event == QLatin1String("window") ? a.id : b.id;
        const QList<PendingRequestCard*> cards = panel.cards();
        PendingRequestCard* card = *std::find_if(
            cards.cbegin(), cards.cend(), [&](PendingRequestCard* c) { return c->request().id == waiting; });
        QTest::mouseClick(choiceButton(card, QStringLiteral("Alpha")), Qt::LeftButton);
        // Once released, the waiting card answers on a click, adding exactly one answer for its
        // own id.
        QCOMPARE(recorder.answers.size(), answered.size() + 1);
        QCOMPARE(recorder.answers.constLast().first, waiting);
    }

    // A card names who asks: the agent, its session's project, host and title, as the model knows the session
    // now; two sessions in two projects asking the same thing read differently.
    void cardNamesWhoAsks() {
        RecordingModel recorder;
        PendingAgentRequest here = request(QStringLiteral("r1"), {question(QStringLiteral("q"), abc)});
        PendingAgentRequest there = here;
        there.id = QStringLiteral("r2");
        there.sessionID = QStringLiteral("s2");
        there.origin = Origin::remoteHost(QStringLiteral("devbox"));
        // Reads the label named "cardTitle", which carries who asks.
        const auto titleOf = [](PendingRequestCard& card) {
            return card.findChild<QLabel*>(QStringLiteral("cardTitle"))->text();
        };
        PendingRequestCard first(&recorder.model, here, nullptr, noHold);
        PendingRequestCard second(&recorder.model, there, nullptr, noHold);
        // Sessions not known (yet): the agent and the host.
        QCOMPARE(titleOf(first), QStringLiteral("Claude Code"));
        QCOMPARE(titleOf(second), QStringLiteral("Claude Code on devbox"));

        AgentSession web;
        web.id = sessionKey(AgentKind::claudeCode, QStringLiteral("s1"));
        web.cwd = QStringLiteral("/home/ada/webapp");
        AgentSession api;
        // The key is built with the remote origin so the model can match it to the request from
        // devbox.
        api.id = sessionKey(AgentKind::claudeCode, QStringLiteral("s2"), there.origin);
        api.origin = there.origin;
        api.cwd = QStringLiteral("/srv/api");
        api.title = QStringLiteral("Fix the login");
        recorder.model.setSessions({web, api});
        // Once sessions are known, the project is the last part of the cwd ("webapp", "api"),
        // joined by a middle dot; the remote card adds its host and the session's title.
        QCOMPARE(titleOf(first), QStringLiteral("Claude Code \u00b7 webapp"));
        QCOMPARE(titleOf(second), QStringLiteral("Claude Code \u00b7 api on devbox \u00b7 Fix the login"));
    }

    // A card's answers say they were given on the card.
    void cardAnswersComeFromTheCard() {
        RecordingModel recorder;
        PendingRequestCard card(&recorder.model,
                                request(QStringLiteral("r1"), {question(QStringLiteral("q"), abc)}), nullptr,
                                noHold);
        // choose() with the first abc choice records where it was answered: on the card.
        card.choose(abc.first());
        QCOMPARE(recorder.places, QList<AnswerPlace>{AnswerPlace::card});
    }

    // A panel built on the model follows setPendingRequests itself, without setRequests being
    // called; the request converted from the Claude permission request is titled "Claude Code".
    void panelFollowsTheModel() {
        RecordingModel recorder;
        QuestionsPanel panel(&recorder.model);
        ClaudePermissionRequest claude;
        claude.requestID = QStringLiteral("c1");
        claude.questions = {question(QStringLiteral("q"), abc)};
        recorder.model.setPendingRequests({claude.shown()});
        QCOMPARE(panel.cards().size(), 1);
        QCOMPARE(panel.cards().at(0)->request().title, QStringLiteral("Claude Code"));
        recorder.model.setPendingRequests({});
        QVERIFY(panel.cards().isEmpty());
    }
};

QTEST_MAIN(TestPendingRequestCard)
#include "test_pending_request_card.moc"
