// SPDX-License-Identifier: MIT
#include "support/temporary_home.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The real program in a real X session (run under xvfb-run): the needs-input demo shows the question beside
// the mascot; a mouse click on "Continue" answers it, the request leaves and the session starts working.
class TestDesktopProcess : public QObject {
    Q_OBJECT

private:
    QProcess m_app;
    QStringList m_lines;
    QByteArray m_partial;

    void readLines() {
        m_partial += m_app.readAllStandardOutput();
        qsizetype end;
        while ((end = m_partial.indexOf('\n')) >= 0) {
            m_lines.append(QString::fromUtf8(m_partial.left(end)));
            m_partial.remove(0, end + 1);
        }
    }

    // The first line starting with `prefix` that arrives within the time, or nothing.
    std::optional<QString> waitForLine(const QString& prefix, int timeoutMs = 20000) {
        std::optional<QString> found;
        (void)QTest::qWaitFor(
            [&] {
                readLines();
                for (qsizetype i = 0; i < m_lines.size(); ++i) {
                    if (m_lines.at(i).startsWith(prefix)) {
                        found = m_lines.at(i);
                        m_lines.remove(0, i + 1);
                        return true;
                    }
                }
                return m_app.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return found;
    }

private Q_SLOTS:
    void continueAnswersTheDemoQuestion() {
        if (qEnvironmentVariable("DISPLAY").isEmpty())
            QSKIP("needs an X display (run through CTest, which starts xvfb-run)");
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        QVERIFY2(!xdotool.isEmpty(), "xdotool is missing: run scripts/setup");

        QTemporaryDir home;
        QProcessEnvironment env = quorrel::testing::TemporaryHome(home.path()).environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QUORREL_UI_TRACE"), QStringLiteral("1"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::SeparateChannels);
        m_app.start(QStringLiteral(QUORREL_BINARY),
                    {QStringLiteral("--demo-state"), QStringLiteral("needsInput")});
        QVERIFY2(m_app.waitForStarted(10000), qPrintable(m_app.errorString()));

        const auto needsInput = waitForLine(QStringLiteral("sessions claudeCode:demo=needsInput"));
        QVERIFY2(needsInput, qPrintable(m_lines.join(QLatin1Char('\n')) +
                                        QString::fromUtf8(m_app.readAllStandardError())));
        const auto pending = waitForLine(QStringLiteral("pending demo:q"));
        QVERIFY(pending);
        const auto choice = waitForLine(QStringLiteral("choice Continue "));
        QVERIFY2(choice, "the card's Continue button was never shown");
        const QStringList parts = choice->split(QLatin1Char(' '));
        QCOMPARE(parts.size(), 4);

        QProcess click;
        click.start(xdotool, {QStringLiteral("mousemove"), parts.at(2), parts.at(3), QStringLiteral("click"),
                              QStringLiteral("1")});
        QVERIFY(click.waitForFinished(10000));
        QCOMPARE(click.exitCode(), 0);

        // The request leaves the list and the session turns to working, in whichever order they arrive.
        bool left = false;
        bool working = false;
        (void)QTest::qWaitFor(
            [&] {
                readLines();
                for (const QString& line : std::as_const(m_lines)) {
                    left = left || line == QStringLiteral("pending ");
                    working = working || line.startsWith(QStringLiteral("sessions claudeCode:demo=working"));
                }
                return left && working;
            },
            20000);
        QVERIFY2(left, qPrintable(m_lines.join(QLatin1Char('\n'))));
        QVERIFY2(working, qPrintable(m_lines.join(QLatin1Char('\n'))));

        // SIGTERM runs the orderly stop and ends the process with 0.
        m_app.terminate();
        QVERIFY(m_app.waitForFinished(15000));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }

    void cleanup() {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
    }
};

QTEST_GUILESS_MAIN(TestDesktopProcess)
#include "test_desktop_process.moc"
