// SPDX-License-Identifier: MIT
#include "app/app_model.h"
#include "app/bridge_health_probe.h"
#include "look/gui_resources.h"
#include "mascot/draggable_hosting_view.h"
#include "mascot/mascot_window_controller.h"
#include "ui/desktop_shell.h"
#include "ui/session_location_box.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <future>

using namespace quorrel;

namespace {

// A loopback server that answers every connection with `response` and closes it.
class FakeBridge : public QTcpServer {
public:
    // Each queued connection gets a readyRead handler, so the canned reply is written only after
    // the client has sent something, and a probe that never writes would wait forever. The request
    // bytes are read and thrown away, so every row's reply is the same whatever the probe asks
    // for.
    explicit FakeBridge(QByteArray response) : m_response(std::move(response)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Drains every queued connection, because one newConnection signal can stand for
            // several sockets.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    socket->write(m_response);
                    socket->disconnectFromHost();
                });
                // Once the reply is written and the peer has gone, each socket frees itself, so
                // sockets do not pile up across rows.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    // Written byte for byte to every client, with no framing added, so each data row must be a
    // complete HTTP reply or deliberately not one.
    QByteArray m_response;
};

// A claudeCode session with the fixed id "x" and only its state set. Every call gives the same id,
// so passing a new one to setSessions replaces the old state rather than adding a second session.
AgentSession session(AgentSessionState state) {
    AgentSession s;
    s.id = sessionKey(AgentKind::claudeCode, QStringLiteral("x"));
    s.state = state;
    return s;
}

} // namespace

class TestDesktopShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Points XDG_CONFIG_HOME at a temporary directory before any test builds a model or shell, so
    // settings they save land there and not in the user's real config.
    void initTestCase() {
        initGuiResources();
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }

    // Only a 200 reply whose body says ok true counts as a running Quorrel; a 404, a non-HTTP
    // banner, and a 200 with ok false each count as something else on the port.
    void probeFindsARunningQuorrel_data() {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<bool>("running");
        QTest::newRow("healthy bridge") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                      "Content-Length: 11\r\n\r\n{\"ok\":true}")
                                        << true;
        QTest::newRow("something else on the port")
            << QByteArray("HTTP/1.1 404 Not Found\r\n\r\nnope") << false;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n") << false;
        QTest::newRow("ok false") << QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"ok\":false}") << false;
    }
    void probeFindsARunningQuorrel() {
        QFETCH(QByteArray, response);
        QFETCH(bool, running);
        FakeBridge bridge(response);
        QVERIFY(bridge.listen(QHostAddress::LocalHost, 0));
        // The probe blocks its thread, so it runs on another one while this one serves.
        auto probe = std::async(std::launch::async, [port = bridge.serverPort()] {
            // The five-second limit bounds how long the probe can block its worker thread if the
            // reply never parses.
            return BridgeHealthProbe::answers(port, std::chrono::seconds(5));
        });
        // Polls the future with a zero wait while qWaitFor spins this thread's event loop; calling
        // probe.get() straight away would block the very loop FakeBridge needs to accept and
        // answer.
        QVERIFY(QTest::qWaitFor(
            [&] { return probe.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
        const bool found = probe.get();
        QCOMPARE(found, running);
    }

    // Listening and then closing gives a port that was free a moment ago and now has nobody on it,
    // so the probe's connection is refused and it must report false with its default timeout.
    void probeWithNobodyListening() {
        QTcpServer placeholder;
        QVERIFY(placeholder.listen(QHostAddress::LocalHost, 0));
        const quint16 port = placeholder.serverPort();
        placeholder.close();
        QVERIFY(!BridgeHealthProbe::answers(port));
    }

    // With no sessions, and with a working one, the tray shows sparkles; only a needs-input
    // session switches it to the question mark, and it switches back when that state goes.
    void traySymbolFollowsTheAggregateState() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        DesktopShell shell(&model, nullptr);
        QCOMPARE(shell.traySymbol(), QStringLiteral("sparkles"));
        model.setSessions({session(AgentSessionState::needsInput)});
        QCOMPARE(shell.traySymbol(), QStringLiteral("questionmark.circle.fill"));
        model.setSessions({session(AgentSessionState::working)});
        QCOMPARE(shell.traySymbol(), QStringLiteral("sparkles"));
    }

    // "Go to session" that reached nothing shows where the session is, with a button that copies it; one
    // that reached the terminal shows nothing.
    void sessionLocationShownWhenNothingWasReached() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        DesktopShell shell(&model, nullptr);
        AgentSession s = session(AgentSessionState::needsInput);
        s.pid = 4242;
        model.setSessions({s});
        // A handler that reports success with its own description means the terminal was reached,
        // so the shell must show no location box.
        model.setGoToSessionHandler([](const AgentSession&, AppModel::GoToSessionDone done) {
            done(true, QStringLiteral("kitty window 3"));
        });
        QSignalSpy went(&model, &AppModel::wentToSession);
        model.goToSession(s.id);
        QTRY_COMPARE(went.count(), 1);
        QVERIFY(!shell.sessionLocationBox());

        // With no handler nothing is reached, so the shell falls back to a location built from the
        // session's pid; QTRY is used because the box may appear only after the model's answer has
        // been delivered.
        model.setGoToSessionHandler({});
        model.goToSession(s.id);
        QTRY_VERIFY(shell.sessionLocationBox() && shell.sessionLocationBox()->isVisible());
        QCOMPARE(shell.sessionLocationBox()->location(), QStringLiteral("terminal window of pid 4242"));
        // Emptying the clipboard first makes the later comparison prove the button copied the
        // text, not that it was already there.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(shell.sessionLocationBox()->findChild<QPushButton*>(QStringLiteral("copyLocation")),
                          Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("terminal window of pid 4242"));
    }

    // Quitting closes the mascot first and counts as done only once the services have stopped; a second
    // request while stopping starts nothing new.
    void quitWaitsForTheServicesToStop() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        int stops = 0;
        bool mascotClosedFirst = false;
        std::function<void()> finish;
        // The stop callback is handed to the constructor before the shell exists, so it reads the
        // shell through this pointer, filled in right after construction.
        DesktopShell* shellPointer = nullptr;
        DesktopShell shell(&model, [&](std::function<void()> done) {
            ++stops;
            // Records whether the mascot panel was already hidden at the moment stopping began.
            mascotClosedFirst = !shellPointer->mascotWindow()->panel()->isVisible();
            // Keeps the completion callback instead of calling it, so the shell is left mid-stop
            // until the test calls finish.
            finish = std::move(done);
        });
        shellPointer = &shell;
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.mascotWindow()->panel()));
        QSignalSpy stopped(&shell, &DesktopShell::stopped);
        shell.quit();
        QCOMPARE(stops, 1);
        QVERIFY(mascotClosedFirst);
        QVERIFY(!shell.isStopped());
        // A second quit while the first is still stopping must not call the stop callback again.
        shell.quit();
        QCOMPARE(stops, 1);
        // Only completing the stop makes the shell stopped and emits stopped, exactly once.
        finish();
        QVERIFY(shell.isStopped());
        QCOMPARE(stopped.count(), 1);
    }

    void terminationSignalRunsTheSameStop() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        int stops = 0;
        DesktopShell shell(&model, [&](std::function<void()> done) {
            ++stops;
            done();
        });
        ::raise(SIGTERM);
        // qWaitFor spins the event loop until the shell reports stopped; the count then shows
        // SIGTERM went through the same single stop callback.
        QVERIFY(QTest::qWaitFor([&] { return shell.isStopped(); }, 5000));
        QCOMPARE(stops, 1);
    }

    // The stop completes only when a 50 ms timer fires, yet isStopped is checked right after
    // stopNow returns, so stopNow must run the event loop itself until done is called.
    void stopNowWaitsForAnAsynchronousStop() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        DesktopShell shell(&model,
                           [](std::function<void()> done) { QTimer::singleShot(50, std::move(done)); });
        shell.stopNow();
        QVERIFY(shell.isStopped());
    }

private:
    // Lives as long as the test object, so the directory XDG_CONFIG_HOME points at stays valid for
    // every test.
    QTemporaryDir m_config;
};

QTEST_MAIN(TestDesktopShell)
#include "test_desktop_shell.moc"
