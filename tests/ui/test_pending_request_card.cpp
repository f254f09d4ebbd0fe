// SPDX-License-Identifier: MIT
#include "app/app_model.h"
#include "look/choice_button.h"
#include "look/gui_resources.h"
#include "ui/card_fixtures.h"
#include "ui/pending_request_card.h"
#include "ui/questions_panel.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace quorrel;
using namespace quorrel::testing;

Q_DECLARE_METATYPE(quorrel::PendingAgentRequest)

namespace {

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
    void initTestCase() { initGuiResources(); }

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
        PendingRequestCard card(nullptr, request);
        QCOMPARE(card.isQuickForm(), quick);
        // The quick form answers with a tap; only the full form has a Send button and check boxes.
        QCOMPARE(sendButton(&card) != nullptr, !quick);
        for (ChoiceButton* button : card.findChildren<ChoiceButton*>())
            QCOMPARE(button->isCheckable(), !quick);
    }

    void quickChoiceAnswersAtOnce() {
        RecordingModel recorder;
        PendingRequestCard card(&recorder.model,
                                request(QStringLiteral("r1"), {question(QStringLiteral("q"), abc)}));
        card.resize(300, card.sizeHint().height());
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        ChoiceButton* beta = choiceButton(&card, QStringLiteral("Beta"));
        QVERIFY(beta);
        QTest::mouseClick(beta, Qt::LeftButton);
        QCOMPARE(recorder.answers.size(), 1);
        QCOMPARE(recorder.answers.at(0).first, QStringLiteral("r1"));
        QCOMPARE(recorder.answers.at(0).second, (AnswerMap{{QStringLiteral("q"), {QStringLiteral("b")}}}));
        // Pressing again sends again: the quick form never blocks.
        QTest::mouseClick(beta, Qt::LeftButton);
        QCOMPARE(recorder.answers.size(), 2);
    }

    void quickFreeTextIsTrimmedAndBlankTextSendsNothing() {
        RecordingModel recorder;
        PendingRequestCard card(&recorder.model,
                                request(QStringLiteral("r1"), {question(QStringLiteral("q"), abc, true)}));
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        auto* field = card.findChild<QLineEdit*>(QStringLiteral("answerText"));
        auto* arrow = card.findChild<QToolButton*>(QStringLiteral("sendFreeText"));
        QVERIFY(field && arrow);
        QCOMPARE(field->placeholderText(), QStringLiteral("Other\u2026"));
        QVERIFY(!arrow->isEnabled());

        QTest::keyClicks(field, QStringLiteral("   "));
        QVERIFY(!arrow->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(recorder.answers.isEmpty());

        field->clear();
        card.setText(QStringLiteral("q"), QStringLiteral("  yes \n"));
        QVERIFY(arrow->isEnabled());
        QTest::mouseClick(arrow, Qt::LeftButton);
        QCOMPARE(recorder.answers.size(), 1);
        QCOMPARE(recorder.answers.at(0).second, (AnswerMap{{QStringLiteral("q"), {QStringLiteral("yes")}}}));

        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(recorder.answers.size(), 2);
    }

    void tickRules() {
        PendingRequestCard single(
            nullptr, request(QStringLiteral("r"),
                             {question(QStringLiteral("q"), abc), question(QStringLiteral("q2"), abc)}));
        single.setTicked(QStringLiteral("q"), QStringLiteral("A"), true);
        single.setTicked(QStringLiteral("q"), QStringLiteral("B"), true);
        QVERIFY(!single.isTicked(QStringLiteral("q"), QStringLiteral("A")));
        QVERIFY(single.isTicked(QStringLiteral("q"), QStringLiteral("B")));
        single.setTicked(QStringLiteral("q"), QStringLiteral("B"), false);
        QVERIFY(!single.isTicked(QStringLiteral("q"), QStringLiteral("B")));
        QCOMPARE(single.answers().value(QStringLiteral("q")), QStringList{});

        PendingRequestCard multi(
            nullptr, request(QStringLiteral("r"), {question(QStringLiteral("q"), abc, false, true)}));
        multi.show();
        // Ticked C, then A: sent in the order of the choices.
        QTest::mouseClick(choiceButton(&multi, QStringLiteral("Gamma")), Qt::LeftButton);
        QTest::mouseClick(choiceButton(&multi, QStringLiteral("Alpha")), Qt::LeftButton);
        QVERIFY(choiceButton(&multi, QStringLiteral("Gamma"))->isChecked());
        QCOMPARE(multi.answers(),
                 (AnswerMap{{QStringLiteral("q"), {QStringLiteral("a"), QStringLiteral("c")}}}));
        QTest::mouseClick(choiceButton(&multi, QStringLiteral("Gamma")), Qt::LeftButton);
        QCOMPARE(multi.answers(), (AnswerMap{{QStringLiteral("q"), {QStringLiteral("a")}}}));

        // The full form's single-select check boxes behave like radio buttons.
        single.show();
        QTest::mouseClick(choiceButton(&single, QStringLiteral("Alpha")), Qt::LeftButton);
        QTest::mouseClick(choiceButton(&single, QStringLiteral("Beta")), Qt::LeftButton);
        QVERIFY(!choiceButton(&single, QStringLiteral("Alpha"))->isChecked());
    }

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
        if (QPushButton* send = sendButton(&card))
            QCOMPARE(send->isEnabled(), expected);
    }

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

    void sendShowsSendingUntilTheAnswerIsDelivered() {
        RecordingModel recorder;
        PendingRequestCard card(&recorder.model,
                                request(QStringLiteral("r2"), {question(QStringLiteral("q"), {}, true)}));
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        auto* field = card.findChild<QLineEdit*>(QStringLiteral("answerText"));
        QCOMPARE(field->placeholderText(), QStringLiteral("Other answer"));
        QPushButton* send = sendButton(&card);
        QVERIFY(!send->isEnabled());
        QTest::keyClicks(field, QStringLiteral(" done "));
        QVERIFY(send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(send->text(), QStringLiteral("Sending\u2026"));
        QVERIFY(!send->isEnabled());
        QCOMPARE(recorder.answers.size(), 1);
        QCOMPARE(recorder.answers.at(0).second, (AnswerMap{{QStringLiteral("q"), {QStringLiteral("done")}}}));
        // A failed delivery only makes the form usable again.
        recorder.replies.takeFirst()(false);
        QVERIFY(QTest::qWaitFor([&] { return send->text() == QStringLiteral("Send"); }));
        QVERIFY(send->isEnabled());
    }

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

    // Cards are keyed by request id: one leaving takes nothing from the others.
    void panelKeepsTypedTextWhenAnotherCardLeaves() {
        RecordingModel recorder;
        QuestionsPanel panel(&recorder.model);
        const auto r1 = request(QStringLiteral("r1"), {question(QStringLiteral("q1"), {}, true)});
        const auto r2 = request(QStringLiteral("r2"), {question(QStringLiteral("q2"), abc)});
        const auto r3 = request(QStringLiteral("r3"), {question(QStringLiteral("q3"), abc, true, true)});
        panel.setRequests({r1, r2, r3});
        QList<PendingRequestCard*> cards = panel.cards();
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards.at(0)->request().id, QStringLiteral("r1"));
        QCOMPARE(cards.at(2)->request().id, QStringLiteral("r3"));
        cards.at(0)->setText(QStringLiteral("q1"), QStringLiteral("draft one"));
        cards.at(2)->setTicked(QStringLiteral("q3"), QStringLiteral("B"), true);
        cards.at(2)->setText(QStringLiteral("q3"), QStringLiteral("draft three"));
        PendingRequestCard* first = cards.at(0);
        PendingRequestCard* third = cards.at(2);

        panel.setRequests({r1, r3});
        QCOMPARE(panel.cards(), (QList<PendingRequestCard*>{first, third}));
        QCOMPARE(first->text(QStringLiteral("q1")), QStringLiteral("draft one"));
        QCOMPARE(first->findChild<QLineEdit*>(QStringLiteral("answerText"))->text(),
                 QStringLiteral("draft one"));
        QVERIFY(third->isTicked(QStringLiteral("q3"), QStringLiteral("B")));

        // Published again with the same id (and changed content): same card, same drafts.
        auto r1Again = r1;
        r1Again.questions[0].prompt = QStringLiteral("Reworded");
        panel.setRequests({r3, r1Again});
        QCOMPARE(panel.cards(), (QList<PendingRequestCard*>{third, first}));
        QCOMPARE(first->findChild<QLineEdit*>(QStringLiteral("answerText"))->text(),
                 QStringLiteral("draft one"));
        panel.setRequests({});
        QVERIFY(panel.cards().isEmpty());
    }

    void panelFollowsTheModel() {
        RecordingModel recorder;
        QuestionsPanel panel(&recorder.model);
        ClaudePermissionRequest claude;
        claude.requestID = QStringLiteral("c1");
        claude.questions = {question(QStringLiteral("q"), abc)};
        recorder.model.setPendingClaudeRequests({claude});
        QCOMPARE(panel.cards().size(), 1);
        QCOMPARE(panel.cards().at(0)->request().title, QStringLiteral("Claude Code"));
        recorder.model.setPendingClaudeRequests({});
        QVERIFY(panel.cards().isEmpty());
    }
};

QTEST_MAIN(TestPendingRequestCard)
#include "test_pending_request_card.moc"
