// SPDX-License-Identifier: MIT
#include "app/app_model.h"
#include "app/headless_front_end.h"
#include "model/agent_session.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

using namespace quorrel;

class TestHeadlessOutput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void controlCharactersFromAgentsAreShownEscaped_data();
    void controlCharactersFromAgentsAreShownEscaped();
    void pidAndQuietTransitionsAreShown();
};

void TestHeadlessOutput::controlCharactersFromAgentsAreShownEscaped_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("cwd");
    QTest::addColumn<QString>("shown"); // the part of the line after the state

    QTest::newRow("terminal title and clear screen")
        << QStringLiteral("fix \x1b]0;pwned\x07\x1b[2J") << QStringLiteral("/w")
        << QStringLiteral(" \"fix \\x1B]0;pwned\\x07\\x1B[2J\" in /w");
    QTest::newRow("line break forging a line")
        << QStringLiteral("t") << QStringLiteral("/w\nsession claudeCode:forged idle")
        << QStringLiteral(" \"t\" in /w\\x0Asession claudeCode:forged idle");
    QTest::newRow("DEL and a C1 control")
        << QString(QStringLiteral("a\x7f") + QChar(0x9b) + QStringLiteral("b")) << QStringLiteral("/w")
        << QStringLiteral(" \"a\\x7F\\x9Bb\" in /w");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QString() << QStringLiteral(" \"a\\x09b\"");
    QTest::newRow("plain text and non-ASCII stay")
        << QStringLiteral("Grüße – 日本") << QStringLiteral("/home/ü")
        << QStringLiteral(" \"Grüße – 日本\" in /home/ü");
}

void TestHeadlessOutput::controlCharactersFromAgentsAreShownEscaped() {
    QFETCH(QString, title);
    QFETCH(QString, cwd);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    AppModel model{MascotAssetStore(dir.path())};
    QString text;
    QTextStream out(&text);
    HeadlessFrontEnd front(&model, &out, /*json=*/false);

    AgentSession session;
    session.id = QStringLiteral("claudeCode:s1");
    session.agent = AgentKind::claudeCode;
    session.state = AgentSessionState::working;
    session.title = title;
    session.cwd = cwd;
    model.setSessions({session});
    out.flush();

    QCOMPARE(text, QStringLiteral("session claudeCode:s1 working") + shown + QLatin1Char('\n'));
}

// Each change is a line: the pid when known, a working session going quiet and back.
void TestHeadlessOutput::pidAndQuietTransitionsAreShown() {
    QTemporaryDir dir;
    AppModel model{MascotAssetStore(dir.path())};
    QString text;
    QTextStream out(&text);
    HeadlessFrontEnd front(&model, &out, /*json=*/false);

    AgentSession session;
    session.id = QStringLiteral("claudeCode:s1");
    session.agent = AgentKind::claudeCode;
    session.state = AgentSessionState::working;
    session.title = QStringLiteral("t");
    session.pid = 4242;
    model.setSessions({session});
    session.quietSince = QDateTime::currentDateTimeUtc().addSecs(-15 * 60 - 5);
    model.setSessions({session});
    session.quietSince = QDateTime();
    model.setSessions({session});
    model.setSessions({});
    out.flush();

    QCOMPARE(
        text.split(QLatin1Char('\n')),
        (QStringList{QStringLiteral("session claudeCode:s1 working \"t\" pid 4242"),
                     QStringLiteral("session claudeCode:s1 working (no activity for 15 min) \"t\" pid 4242"),
                     QStringLiteral("session claudeCode:s1 working \"t\" pid 4242"),
                     QStringLiteral("session claudeCode:s1 gone"), QString()}));

    // JSON output carries both as members.
    QString jsonText;
    QTextStream jsonOut(&jsonText);
    HeadlessFrontEnd jsonFront(&model, &jsonOut, /*json=*/true);
    session.quietSince = QDateTime(QDate(2026, 12, 16), QTime(17, 6), Qt::UTC);
    model.setSessions({session});
    jsonOut.flush();
    QVERIFY2(jsonText.contains(QStringLiteral("\"pid\":4242")), qPrintable(jsonText));
    QVERIFY2(jsonText.contains(QStringLiteral("\"quietSince\":\"2026-12-16T17:06:00")), qPrintable(jsonText));
}

QTEST_GUILESS_MAIN(TestHeadlessOutput)
#include "test_headless_output.moc"
