// SPDX-License-Identifier: MIT
// The prompts that ended: how each ending reads, and the last 50 of them, newest first.
#include "model/recent_prompts.h"

#include <QTest>

using namespace quorrel;

// Declared so these types can be QTest data columns and go through QFETCH.
Q_DECLARE_METATYPE(quorrel::PendingRequestEnding)
Q_DECLARE_METATYPE(std::optional<quorrel::AnswerPlace>)
Q_DECLARE_METATYPE(quorrel::AnswerPlace)

namespace {

// One approval question whose choice values ("allow", "deny") differ from their labels, on a
// remote origin, so the tests can tell a label from a value and check that the origin is carried
// over.
PendingAgentRequest bashApproval() {
    AgentQuestion question;
    question.id = QStringLiteral("q");
    question.prompt = QStringLiteral("Run this command?");
    question.choices = {
        AgentChoice{QStringLiteral("q:allow"), QStringLiteral("Allow"), std::nullopt,
                    QStringLiteral("allow")},
        AgentChoice{QStringLiteral("q:deny"), QStringLiteral("Deny"), std::nullopt, QStringLiteral("deny")}};
    question.approval = ApprovalDetail{QStringLiteral("Bash"), QStringLiteral("make build"), {}};
    PendingAgentRequest request;
    request.id = QStringLiteral("r1");
    request.agent = AgentKind::codex;
    request.origin = Origin::remoteHost(QStringLiteral("devbox"));
    request.questions = {question};
    return request;
}

// Ended n seconds after 1000, so a larger n is a newer prompt.
EndedPrompt numbered(int n) {
    EndedPrompt prompt;
    prompt.requestID = QString::number(n);
    prompt.endedAt = QDateTime::fromSecsSinceEpoch(1000 + n, Qt::UTC);
    return prompt;
}

} // namespace

class TestRecentPrompts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each ending says where the prompt ended; those that are not the prompt's own are not kept.
    void eachEndingHasItsPlace_data() {
        // answeredFrom is where the outcome says the answer came from; place is the place expected
        // in the kept prompt, empty when nothing is kept.
        QTest::addColumn<PendingRequestEnding>("ending");
        QTest::addColumn<AnswerPlace>("answeredFrom");
        QTest::addColumn<std::optional<AnswerPlace>>("place");
        QTest::addColumn<QString>("choice");
        using E = PendingRequestEnding;
        using P = AnswerPlace;
        QTest::newRow("answered on the card")
            << E::answered << P::card << std::optional(P::card) << QStringLiteral("Allow");
        QTest::newRow("answered from a notification")
            << E::answered << P::notification << std::optional(P::notification) << QStringLiteral("Allow");
        // A withdrawn request reads as answered in the terminal, and a cancelled one as withdrawn.
        QTest::newRow("withdrawn: answered in the terminal")
            << E::withdrawn << P::card << std::optional(P::terminal) << QString();
        QTest::newRow("cancelled: withdrawn")
            << E::cancelled << P::card << std::optional(P::withdrawn) << QString();
        QTest::newRow("timed out") << E::timedOut << P::card << std::optional(P::timedOut) << QString();
        // These endings give no kept prompt at all.
        QTest::newRow("replaced") << E::replaced << P::card << std::optional<P>() << QString();
        QTest::newRow("shut down") << E::shutDown << P::card << std::optional<P>() << QString();
        QTest::newRow("refused") << E::refused << P::card << std::optional<P>() << QString();
    }
    void eachEndingHasItsPlace() {
        QFETCH(PendingRequestEnding, ending);
        QFETCH(AnswerPlace, answeredFrom);
        QFETCH(std::optional<AnswerPlace>, place);
        QFETCH(QString, choice);
        // Answers are filled in only for answered, so every other row expects an empty choice.
        PendingRequestOutcome outcome{ending, std::nullopt};
        if (ending == PendingRequestEnding::answered)
            outcome.answers = AnswerMap{{QStringLiteral("q"), {QStringLiteral("allow")}}};
        outcome.answeredFrom = answeredFrom;
        const QDateTime at = QDateTime::fromSecsSinceEpoch(5000, Qt::UTC);
        // The context gives the project path and title; the expected project is the last part of
        // "/srv/api".
        const std::optional<EndedPrompt> prompt =
            endedPrompt(bashApproval(), outcome, {QStringLiteral("/srv/api"), QStringLiteral("Fix it")}, at);
        QCOMPARE(prompt.has_value(), place.has_value());
        // A row with no kept prompt has nothing further to check.
        if (!prompt)
            return;
        QCOMPARE(prompt->place, *place);
        QCOMPARE(prompt->choice, choice);
        // The question with approval detail reads as its tool, a colon, then its command.
        QCOMPARE(prompt->asked, QStringLiteral("Bash: make build"));
        QCOMPARE(prompt->endedAt, at);
        QCOMPARE(prompt->agent, AgentKind::codex);
        QCOMPARE(prompt->origin.host, QStringLiteral("devbox"));
        QCOMPARE(prompt->project, QStringLiteral("api"));
        QCOMPARE(prompt->title, QStringLiteral("Fix it"));
        QCOMPARE(prompt->requestID, QStringLiteral("r1"));
    }

    // Labels for the chosen choices, the text itself where no choice has it; questions one after another.
    void choicesReadAsTheirLabels() {
        PendingAgentRequest request = bashApproval();
        AgentQuestion second;
        second.id = QStringLiteral("q2");
        second.prompt = QStringLiteral("Which databases?");
        second.choices = {AgentChoice{QStringLiteral("a"), QStringLiteral("SQLite"), std::nullopt,
                                      QStringLiteral("sqlite")},
                          AgentChoice{QStringLiteral("b"), QStringLiteral("PostgreSQL"), std::nullopt,
                                      QStringLiteral("pg")}};
        request.questions.append(second);
        // Questions are joined by " / ".
        QCOMPARE(askedText(request), QStringLiteral("Bash: make build / Which databases?"));
        // Each value maps to its choice's label; several values for one question are joined by ",
        // ".
        QCOMPARE(
            choiceText(request, {{QStringLiteral("q"), {QStringLiteral("deny")}},
                                 {QStringLiteral("q2"), {QStringLiteral("sqlite"), QStringLiteral("pg")}}}),
            QStringLiteral("Deny / SQLite, PostgreSQL"));
        // "a file" matches no choice, so it reads as it stands; question "q" has no answer and
        // adds nothing.
        QCOMPARE(choiceText(request, {{QStringLiteral("q2"), {QStringLiteral("a file")}}}),
                 QStringLiteral("a file"));
    }

    void keepsTheNewestFifty() {
        RecentPrompts recent;
        QCOMPARE(recent.size(), 0);
        for (int n = 1; n <= 3; ++n)
            recent.add(numbered(n));
        QList<EndedPrompt> prompts = recent.newestFirst();
        QCOMPARE(prompts.size(), 3);
        QCOMPARE(prompts.first().requestID, QStringLiteral("3"));
        QCOMPARE(prompts.last().requestID, QStringLiteral("1"));

        // 120 prompts in all, so only numbers 120 down to 71 remain.
        for (int n = 4; n <= 120; ++n)
            recent.add(numbered(n));
        prompts = recent.newestFirst();
        // The recent list stops growing at its capacity, checked here to be 50.
        QCOMPARE(recent.size(), RecentPrompts::capacity);
        QCOMPARE(prompts.size(), 50);
        for (qsizetype i = 0; i < prompts.size(); ++i)
            QCOMPARE(prompts.at(i).requestID, QString::number(120 - i));
    }
};

QTEST_GUILESS_MAIN(TestRecentPrompts)
#include "test_recent_prompts.moc"
