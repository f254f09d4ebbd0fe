// SPDX-License-Identifier: MIT
#include "support/loopback_sshd.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <unistd.h>

using namespace quorrel::testing;

class TestLoopbackSshd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsACommandAsTheRemoteAccount();
    void removesTheThrowAwayAccount();
};

// A command runs over the server with the remote account, in its separate home, never the real one.
void TestLoopbackSshd::runsACommandAsTheRemoteAccount() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    const auto run = sshd.run(QStringLiteral("printf '%s\\n' \"$HOME\" \"$(id -un)\"; cat"), "from stdin");
    QVERIFY2(run.exitCode == 0, run.error.constData());
    QCOMPARE(run.output, (sshd.remoteHome() + u'\n' + sshd.remoteUser() + u'\n').toUtf8() + "from stdin");
    QVERIFY(sshd.remoteHome() != QDir::homePath());
}

// Run as root, the account made for the server is gone once it stops.
void TestLoopbackSshd::removesTheThrowAwayAccount() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    const QString user = sshd.remoteUser();
    if (::geteuid() != 0)
        QSKIP("not run as root: the remote account is the test's own");
    QFile passwd(QStringLiteral("/etc/passwd"));
    QVERIFY(passwd.open(QIODevice::ReadOnly));
    QVERIFY(passwd.readAll().contains(QString(u'\n' + user + u':').toUtf8()));
    passwd.close();
    // A session left running on the host does not keep the account.
    QProcess hanging;
    hanging.start(QStringLiteral("ssh"),
                  sshd.sshArguments({LoopbackSshd::hostAlias(), QStringLiteral("sleep 60")}));
    QVERIFY(hanging.waitForStarted());
    sshd.stop();
    QVERIFY(passwd.open(QIODevice::ReadOnly));
    QVERIFY(!passwd.readAll().contains(QString(u'\n' + user + u':').toUtf8()));
    QVERIFY(hanging.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestLoopbackSshd)
#include "test_loopback_sshd.moc"
