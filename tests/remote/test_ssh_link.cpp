// SPDX-License-Identifier: MIT
#include "remote/ssh_link.h"

#include "remote/remote_shell.h"

#include "support/loopback_sshd.h"
#include "support/manual_timers.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace quorrel;
using namespace quorrel::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Each private slot runs as one test case under QTEST_GUILESS_MAIN; the two static helpers put an
// echo server behind the forward and talk to the remote socket path from the same event loop.
class TestSshLink : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void forwardsTheRemoteSocketUntilStopped();
    void restartsWithBackoff();
    void goesDownWhenTheServerGoes();
    void removesAStaleRemoteSocket_data();
    void removesAStaleRemoteSocket();
    void leavesALiveRemoteSocketAlone();

private:
    // A tiny server on the local socket that answers each line with "echo:<line>".
    static void serveEcho(QLocalServer& server) {
        // One newConnection signal can stand for several clients, so the loop drains every pending
        // one. Each reply keeps the client's trailing newline, which is what askThrough waits for.
        // The connection is the lambda's context, so the handler goes away with it.
        QObject::connect(&server, &QLocalServer::newConnection, &server, [&server] {
            while (QLocalSocket* connection = server.nextPendingConnection()) {
                QObject::connect(connection, &QLocalSocket::readyRead, connection,
                                 [connection] { connection->write("echo:" + connection->readAll()); });
            }
        });
    }
    // Asks without blocking the event loop, which the local server runs on.
    static QByteArray askThrough(const QString& socket, const QByteArray& line) {
        // The single 10 s deadline covers both connecting and waiting for the answer.
        QLocalSocket client;
        client.connectToServer(socket);
        QDeadlineTimer deadline(10000);
        // Polling with qWait instead of waitForConnected keeps the event loop turning. The echo
        // server in this same thread can only accept and answer while the loop turns.
        while (client.state() == QLocalSocket::ConnectingState && !deadline.hasExpired())
            QTest::qWait(10);
        // Callers recognise a failure by the "not connected" prefix;
        // forwardsTheRemoteSocketUntilStopped polls for it after stop().
        if (client.state() != QLocalSocket::ConnectedState)
            return "not connected: " + client.errorString().toUtf8();
        client.write(line);
        QByteArray answer;
        // Stops at the first newline, at the deadline, or when the peer closes, so a partial
        // answer can come back. Callers compare the whole answer.
        while (!answer.contains('\n') && !deadline.hasExpired() &&
               client.state() == QLocalSocket::ConnectedState) {
            QTest::qWait(10);
            answer += client.readAll();
        }
        return answer;
    }
};

// Once ssh reports the forward, a connection to the socket on the host reaches the local server; stop() ends
// ssh, and with it the forward.
void TestSshLink::forwardsTheRemoteSocketUntilStopped() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    // The folder for the remote socket must exist or the server refuses the forward;
    // restartsWithBackoff leaves it out on purpose.
    QCOMPARE(sshd.run(u"mkdir -p -m 700 .local/share/Quorrel"_s).exitCode, 0);
    QLocalServer server;
    // The echo server listens in the client folder, and its full name becomes the local end of the
    // forward.
    QVERIFY(server.listen(sshd.clientFolder() + u"/hook.sock"_s));
    serveEcho(server);
    const QString remote = sshd.remoteHome() + u"/.local/share/Quorrel/hook.sock"_s;
    ManualTimers timers;
    SshLink link(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), LoopbackSshd::hostAlias(), remote,
                 server.fullServerName(), timers);
    // Records every state change, so the final count shows that nothing beyond connecting, up and
    // stopped was emitted.
    QSignalSpy states(&link, &SshLink::stateChanged);
    link.start();
    // start() moves to connecting at once, before ssh has reported anything.
    QCOMPARE(link.state(), SshLink::State::connecting);
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), SshLink::State::up, 15000);
    QCOMPARE(link.statusLine(), LoopbackSshd::hostAlias() + u": connected"_s);
    // The round trip proves the forward: the host-side path reaches the local echo server through
    // ssh.
    QCOMPARE(askThrough(remote, "hello\n"), QByteArray("echo:hello\n"));
    // No retry timer may be pending while the link is up.
    QCOMPARE(timers.running(), qsizetype(0));

    link.stop();
    QCOMPARE(link.state(), SshLink::State::stopped);
    // Polled because ssh may need a moment to exit; after that the remote path no longer accepts
    // connections.
    QTRY_VERIFY_WITH_TIMEOUT(askThrough(remote, "again\n").startsWith("not connected"), 10000);
    QCOMPARE(timers.running(), qsizetype(0));
    QCOMPARE(states.size(), 3); // connecting, up, stopped
}

// A forward the server refuses (its folder is missing) takes the link down with ssh's message; it starts
// again after 1 s, 2 s, 4 s ... up to 5 min, and once it is up the next failure waits 1 s again.
void TestSshLink::restartsWithBackoff() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    QLocalServer server;
    QVERIFY(server.listen(sshd.clientFolder() + u"/hook.sock"_s));
    serveEcho(server);
    const QString remote = sshd.remoteHome() + u"/.local/share/Quorrel/hook.sock"_s;
    ManualTimers timers;
    SshLink link(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), LoopbackSshd::hostAlias(), remote,
                 server.fullServerName(), timers);
    link.start();
    // Doubling from 1 s is capped at 300 s: 256 s doubled would be 512 s, so it becomes 300 s and
    // stays there.
    const QList<std::chrono::milliseconds> delays{1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 300s, 300s};
    for (const std::chrono::milliseconds delay : delays) {
        QTRY_COMPARE_WITH_TIMEOUT(link.state(), SshLink::State::down, 15000);
        QCOMPARE(link.failure(), SshFailure::forwardingRefused);
        // The status line carries ssh's own refusal text, and the check after it shows ssh's
        // debug1 chatter is kept out.
        QVERIFY2(link.statusLine().contains(u"remote port forwarding failed for listen path "_s + remote),
                 qPrintable(link.statusLine()));
        QVERIFY2(!link.statusLine().contains(u"debug1"_s), qPrintable(link.statusLine()));
        QCOMPARE(timers.nextDelay(), delay);
        // Advancing to 1 ms short of the delay leaves the link down, and the last millisecond
        // restarts it, so the retry fires exactly at the delay.
        timers.advance(delay - 1ms);
        QCOMPARE(link.state(), SshLink::State::down);
        timers.advance(1ms);
        QCOMPARE(link.state(), SshLink::State::connecting);
    }
    // After the eleventh retry the link fails once more; only then is the folder made, so the next
    // 300 s retry succeeds.
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), SshLink::State::down, 15000);
    QCOMPARE(sshd.run(u"mkdir -p -m 700 .local/share/Quorrel"_s).exitCode, 0);
    timers.advance(300s);
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), SshLink::State::up, 15000);
    // Coming up resets the backoff, so the next failure waits firstRetry again.
    QCOMPARE(link.retryDelay(), SshLink::firstRetry);
    QCOMPARE(askThrough(remote, "back\n"), QByteArray("echo:back\n"));
}

// The server going away takes the link down with ssh's message and a retry after 1 s.
void TestSshLink::goesDownWhenTheServerGoes() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    QCOMPARE(sshd.run(u"mkdir -p -m 700 .local/share/Quorrel"_s).exitCode, 0);
    QLocalServer server;
    QVERIFY(server.listen(sshd.clientFolder() + u"/hook.sock"_s));
    // No echo handler is needed here, because the test never sends data through the forward.
    ManualTimers timers;
    SshLink link(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), LoopbackSshd::hostAlias(),
                 sshd.remoteHome() + u"/.local/share/Quorrel/hook.sock"_s, server.fullServerName(), timers);
    link.start();
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), SshLink::State::up, 15000);
    // Stopping the server drops the ssh session, which must take the link down.
    sshd.stop();
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), SshLink::State::down, 15000);
    // ssh's wording can vary, so it is only logged; the checks look at the host prefix and the
    // retry suffix.
    qInfo("ssh's message for a server that went away: %s", qPrintable(link.statusLine()));
    QVERIFY2(link.statusLine().startsWith(LoopbackSshd::hostAlias() + u": "_s),
             qPrintable(link.statusLine()));
    QVERIFY(link.statusLine().endsWith(u"retrying in 1 s"_s));
    QCOMPARE(link.failure(), SshFailure::unreachable);
    QCOMPARE(timers.nextDelay(), 1000ms);
    // Firing the 1 s retry against a stopped server fails again, and the delay doubles to 2 s for
    // unreachable failures too.
    timers.advance(1s);
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), SshLink::State::down, 15000);
    QCOMPARE(link.failure(), SshFailure::unreachable);
    QCOMPARE(timers.nextDelay(), 2000ms);
}

void TestSshLink::removesAStaleRemoteSocket_data() {
    // One row runs with the stale-socket check set and one without, showing the check is what
    // clears the way.
    QTest::addColumn<bool>("checked");
    QTest::newRow("checked: removed, and the link comes up") << true;
    QTest::newRow("unchecked: the stale socket blocks the forward") << false;
}

// A socket file left by an earlier link that ended (nobody listens: connect() is refused) blocks the forward
// until the link looks at it and removes it.
void TestSshLink::removesAStaleRemoteSocket() {
    QFETCH(bool, checked);
    // python3 binds a Unix socket and exits without listening, which leaves a file that refuses
    // connections.
    if (QStandardPaths::findExecutable(u"python3"_s).isEmpty())
        QSKIP("python3 is needed to leave a stale socket on the host");
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    const QString remote = sshd.remoteHome() + u"/.local/share/Quorrel/hook.sock"_s;
    QCOMPARE(sshd.run(u"mkdir -p -m 700 .local/share/Quorrel && python3 -c 'import socket; "
                      u"socket.socket(socket.AF_UNIX).bind(\".local/share/Quorrel/hook.sock\")'"_s)
                 .exitCode,
             0);
    // The relative path in the command resolves under remoteHome, so the stale file is visible at
    // `remote` from the test.
    QVERIFY(QFileInfo(remote).exists());
    QLocalServer server;
    QVERIFY(server.listen(sshd.clientFolder() + u"/hook.sock"_s));
    serveEcho(server);
    ManualTimers timers;
    // The shell and the link share one SshCommand.
    const SshCommand ssh(SshSetup{u"ssh"_s, sshd.clientConfig()});
    RemoteShell shell(ssh, timers);
    SshLink link(ssh, LoopbackSshd::hostAlias(), remote, server.fullServerName(), timers);
    // Only with a shell set does the link inspect the remote socket before giving up.
    if (checked)
        link.setStaleSocketCheck(&shell);
    link.start();
    if (!checked) {
        QTRY_COMPARE_WITH_TIMEOUT(link.state(), SshLink::State::down, 15000);
        QCOMPARE(link.failure(), SshFailure::forwardingRefused);
        // Without the check, the stale file stays and ssh keeps refusing the forward.
        QVERIFY(QFileInfo(remote).exists());
        return;
    }
    // Without any time passing: the socket is removed and ssh starts again at once.
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), SshLink::State::up, 20000);
    QCOMPARE(askThrough(remote, "fresh\n"), QByteArray("echo:fresh\n"));
}

// A socket that accepts belongs to a live link of another desktop: it stays, and the status says so.
void TestSshLink::leavesALiveRemoteSocketAlone() {
    if (QStandardPaths::findExecutable(u"python3"_s).isEmpty() &&
        QStandardPaths::findExecutable(u"socat"_s).isEmpty())
        QSKIP("python3 or socat is needed on the host to test a socket");
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    QCOMPARE(sshd.run(u"mkdir -p -m 700 .local/share/Quorrel"_s).exitCode, 0);
    const QString remote = sshd.remoteHome() + u"/.local/share/Quorrel/hook.sock"_s;
    QLocalServer other; // the other desktop's forward
    other.setSocketOptions(QLocalServer::WorldAccessOption);
    // This server listens on the exact path the forward wants, so a connect to it succeeds and the
    // socket counts as live.
    QVERIFY(other.listen(remote));
    QLocalServer server;
    QVERIFY(server.listen(sshd.clientFolder() + u"/hook.sock"_s));
    ManualTimers timers;
    const SshCommand ssh(SshSetup{u"ssh"_s, sshd.clientConfig()});
    RemoteShell shell(ssh, timers);
    SshLink link(ssh, LoopbackSshd::hostAlias(), remote, server.fullServerName(), timers);
    link.setStaleSocketCheck(&shell);
    link.start();
    // Waits for "retrying" in the status, which appears only once the check has finished and a
    // retry is scheduled.
    QTRY_VERIFY_WITH_TIMEOUT(link.statusLine().contains(u"retrying"_s), 20000);
    QCOMPARE(link.state(), SshLink::State::down);
    QVERIFY2(link.statusLine().contains(u"another Quorrel holds this host"_s), qPrintable(link.statusLine()));
    // The live socket must survive, and the link still schedules the normal 1 s retry.
    QVERIFY(QFileInfo(remote).exists());
    QCOMPARE(timers.nextDelay(), 1000ms);
}

QTEST_GUILESS_MAIN(TestSshLink)
#include "test_ssh_link.moc"
