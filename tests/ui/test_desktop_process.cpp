// SPDX-License-Identifier: MIT
#include "support/fifo_watch.h"
#include "support/free_port.h"
#include "support/temporary_home.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <nlohmann/json.hpp>

// The real program in a real X session (run under xvfb-run), driven with the mouse and keyboard through
// xdotool, answering the demo cards beside the mascot.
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

    QString m_xdotool;

    // Starts the program with `arguments` in its own home, tracing its cards.
    void start(const QString& home, const QStringList& arguments, quint16 port = 0) {
        QProcessEnvironment env = quorrel::testing::TemporaryHome(home).environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QUORREL_UI_TRACE"), QStringLiteral("1"));
        if (port != 0)
            env.insert(QStringLiteral("QUORREL_PORT"), QString::number(port));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::SeparateChannels);
        m_app.start(QStringLiteral(QUORREL_BINARY), arguments);
    }

    // Starts the program in `demoState` and waits for its card: the request is pending and its buttons shown.
    bool startDemo(const QString& demoState, const QString& home) {
        start(home, {QStringLiteral("--demo-state"), demoState});
        if (!m_app.waitForStarted(10000)) {
            qWarning() << m_app.errorString();
            return false;
        }
        if (!waitForLine(QStringLiteral("sessions claudeCode:demo=needsInput"))) {
            qWarning().noquote() << m_lines.join(QLatin1Char('\n'))
                                 << QString::fromUtf8(m_app.readAllStandardError());
            return false;
        }
        return waitForLine(QStringLiteral("pending demo:q")).has_value();
    }

    // The screen point of a trace line "<prefix> ... X Y".
    std::optional<std::pair<QString, QString>> waitForPoint(const QString& prefix) {
        const auto line = waitForLine(prefix);
        if (!line)
            return std::nullopt;
        const QStringList parts = line->split(QLatin1Char(' '));
        return std::pair{parts.at(parts.size() - 2), parts.at(parts.size() - 1)};
    }

    bool xdotool(const QStringList& arguments) {
        QProcess run;
        run.start(m_xdotool, arguments);
        return run.waitForFinished(10000) && run.exitCode() == 0;
    }

    // Until the request has left the list; then whether the session went on working.
    std::optional<bool> waitForRequestToLeave() {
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
            left ? 2000 : 20000);
        if (!left)
            return std::nullopt;
        return working;
    }

    void stopApp() {
        // SIGTERM runs the orderly stop and ends the process with 0.
        m_app.terminate();
        QVERIFY(m_app.waitForFinished(15000));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariable("DISPLAY").isEmpty())
            QSKIP("needs an X display (run through CTest, which starts xvfb-run)");
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        QVERIFY2(!m_xdotool.isEmpty(), "xdotool is missing: run scripts/setup");
    }

    // A mouse click on "Continue" answers the needs-input demo question: the request leaves and the session
    // starts working.
    void continueAnswersTheDemoQuestion() {
        QTemporaryDir home;
        QVERIFY(startDemo(QStringLiteral("needsInput"), home.path()));
        const auto choice = waitForPoint(QStringLiteral("choice Continue "));
        QVERIFY2(choice, "the card's Continue button was never shown");
        QVERIFY(xdotool({QStringLiteral("mousemove"), choice->first, choice->second, QStringLiteral("click"),
                         QStringLiteral("1")}));
        const auto working = waitForRequestToLeave();
        QVERIFY2(working, qPrintable(m_lines.join(QLatin1Char('\n'))));
        QVERIFY2(*working, qPrintable(m_lines.join(QLatin1Char('\n'))));
        stopApp();
    }

    // An approval card clicked into (not on a button) takes the keyboard from the real window system: Return
    // allows (the session goes on working), Escape dismisses (it is left waiting in its terminal).
    void approvalCardAnswersToTheKeyboard_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("working");
        QTest::newRow("Return") << QStringLiteral("Return") << true;
        QTest::newRow("Escape") << QStringLiteral("Escape") << false;
    }
    void approvalCardAnswersToTheKeyboard() {
        QFETCH(QString, key);
        QFETCH(bool, working);
        QTemporaryDir home;
        QVERIFY(startDemo(QStringLiteral("approvalBash"), home.path()));
        const auto text = waitForPoint(QStringLiteral("approvalText "));
        QVERIFY2(text, "the approval card's subject was never shown");
        QVERIFY(xdotool({QStringLiteral("mousemove"), text->first, text->second, QStringLiteral("click"),
                         QStringLiteral("1")}));
        QVERIFY(xdotool({QStringLiteral("key"), key}));
        const auto wentOn = waitForRequestToLeave();
        QVERIFY2(wentOn, qPrintable(m_lines.join(QLatin1Char('\n'))));
        QCOMPARE(*wentOn, working);
        stopApp();
    }

    // Started without a session bus (none in its environment, no per-user bus socket), the program leaves no
    // process behind once it has quit: Qt asks for the session bus on its own, and libdbus would launch a bus
    // daemon for it (dbus-launch) that stays.
    void leavesNoBusDaemonBehind() {
        QTemporaryDir home;
        QVERIFY(startDemo(QStringLiteral("needsInput"), home.path()));
        stopApp();
        const QByteArray marker =
            "HOME=" + QFile::encodeName(quorrel::testing::TemporaryHome(home.path()).home());
        QStringList left;
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& pid : pids) {
            bool number = false;
            const qint64 id = pid.toLongLong(&number);
            QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
            if (!number || !environment.open(QIODevice::ReadOnly))
                continue;
            if (!environment.readAll().split('\0').contains(marker))
                continue;
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
            left.append(command.open(QIODevice::ReadOnly)
                            ? QString::fromLocal8Bit(command.readAll().replace('\0', ' '))
                            : pid);
            ::kill(pid_t(id), SIGKILL); // ours: it carries the home this test made
        }
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral("; "))));
    }

    // A plan's image naming a FIFO is never opened (its open() would block the GUI thread for good): the card
    // shows, takes clicks, and the program stops in order on SIGTERM, handing the held prompt back.
    void planImageNamingAFifoIsNeverOpened() {
        QTemporaryDir home;
        quorrel::testing::FifoWatch fifo(home.filePath(QStringLiteral("fifo")));
        QVERIFY(fifo.isMade());
        const quint16 port = quorrel::testing::freePort();
        start(home.path(), {}, port);
        QVERIFY(m_app.waitForStarted(10000));
        QFile tokenFile(quorrel::testing::TemporaryHome(home.path()).dataHome() +
                        QStringLiteral("/Quorrel/bridge.token"));
        QVERIFY(QTest::qWaitFor([&] { return tokenFile.exists() && tokenFile.size() > 0; }, 20000));
        QVERIFY(tokenFile.open(QIODevice::ReadOnly));
        const QByteArray token = tokenFile.readAll().trimmed();

        const nlohmann::json payload = {
            {"session_id", "s1"},
            {"cwd", "/home/ada/proj"},
            {"hook_event_name", "PermissionRequest"},
            {"tool_name", "ExitPlanMode"},
            {"tool_input",
             {{"plan", "# Plan\n\n![diagram](" + fifo.path().toStdString() + ")\n\n1. Done\n"}}}};
        const QByteArray body = QByteArray::fromStdString(payload.dump());
        QTcpSocket hook;
        QByteArray reply;
        QObject::connect(&hook, &QTcpSocket::readyRead, &hook, [&] { reply += hook.readAll(); });
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (hook.state() == QAbstractSocket::UnconnectedState)
                    hook.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
                return hook.waitForConnected(200);
            },
            20000));
        hook.write(
            "POST /v1/claude/permission-request HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
            token + "\r\nContent-Type: application/json\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QVERIFY2(waitForLine(QStringLiteral("pending ")), qPrintable(m_lines.join(QLatin1Char('\n'))));
        // The card was laid out and painted, its hold has passed: the GUI thread is not stuck.
        QVERIFY2(waitForLine(QStringLiteral("choice ")), qPrintable(m_lines.join(QLatin1Char('\n'))));
        stopApp();
        QVERIFY(QTest::qWaitFor([&] { return reply.contains("\r\n\r\n{}"); }, 5000));
        QVERIFY(reply.startsWith("HTTP/1.1 200"));
        QVERIFY2(!fifo.finish(), "the FIFO named in the plan was opened");
    }

    void cleanup() {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
        m_lines.clear();
        m_partial.clear();
    }
};

QTEST_GUILESS_MAIN(TestDesktopProcess)
#include "test_desktop_process.moc"
