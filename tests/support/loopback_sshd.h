// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace quorrel::testing {

// A real OpenSSH server on 127.0.0.1 for one test, and the client configuration that reaches it, so that what
// runs over ssh is tested against ssh itself without touching ~/.ssh or the system's sshd. Everything lives
// in a temporary folder: the server's sshd_config, its host key, the client's key (the only authorized one),
// a known_hosts file holding the host key, and an ssh_config that names the server `hostAlias()` (127.0.0.1,
// the server's port, that key, BatchMode) for `ssh -F clientConfig()`.
//
// The remote account: run as root, a throw-away account made for this server (home in the temporary folder,
// no password, removed again when the server stops; accounts left by a test that crashed are removed at the
// next start); run as anyone else, an sshd started by that user serves that user only, so the remote account
// is the test's own, with HOME pointed at a separate folder by the server (its login folder stays the real
// home).
class LoopbackSshd {
public:
    enum class Outcome { started, missing, failed };
    struct Start {
        Outcome outcome = Outcome::failed;
        QString reason;
    };

    LoopbackSshd();
    ~LoopbackSshd();
    LoopbackSshd(const LoopbackSshd&) = delete;
    LoopbackSshd& operator=(const LoopbackSshd&) = delete;

    // Starts the server; `missing` when sshd, ssh or ssh-keygen is not installed (the test skips), `failed`
    // when they are but the server did not come up (the test fails). `extraServerConfig` lines are added to
    // the server's sshd_config (AllowStreamLocalForwarding no, say).
    Start start(const QStringList& extraServerConfig = {});
    // Ends the server (and with it every session it serves) and removes the throw-away account.
    void stop();

    static QString hostAlias() { return QStringLiteral("quorrel-test-host"); }
    QString clientConfig() const { return m_folder.path() + QStringLiteral("/client/ssh_config"); }
    QString clientFolder() const { return m_folder.path() + QStringLiteral("/client"); }
    QString remoteHome() const { return m_folder.path() + QStringLiteral("/home"); }
    QString remoteUser() const { return m_user; }
    quint16 port() const { return m_port; }
    // `ssh -F <config> <arguments...>` as a program and its arguments.
    QStringList sshArguments(const QStringList& arguments) const;
    // What the server logged (on its standard error), for a failing test's message.
    QString serverLog() const;

    // Runs `command` (a command line for the remote shell) in the remote home and returns its exit code,
    // output and error.
    struct Run {
        int exitCode = -1;
        QByteArray output;
        QByteArray error;
    };
    Run run(const QString& command, const QByteArray& input = {}) const;

private:
    QString writeFiles(const QStringList& extraServerConfig);
    QString makeAccount();
    void removeAccount();

    QTemporaryDir m_folder;
    std::unique_ptr<QProcess> m_server;
    QString m_user;
    bool m_ownAccount = false;
    quint16 m_port = 0;
    QByteArray m_log;
};

} // namespace quorrel::testing

// Starts `sshd` (a LoopbackSshd) in a test function: skips the test when OpenSSH is not installed, fails it
// when the server does not come up.
#define QUORREL_START_LOOPBACK_SSHD(sshd, ...)                                                               \
    do {                                                                                                     \
        const auto quorrelSshdStart = (sshd).start(__VA_ARGS__);                                             \
        if (quorrelSshdStart.outcome == quorrel::testing::LoopbackSshd::Outcome::missing)                    \
            QSKIP(qPrintable(quorrelSshdStart.reason));                                                      \
        QVERIFY2(quorrelSshdStart.outcome == quorrel::testing::LoopbackSshd::Outcome::started,               \
                 qPrintable(quorrelSshdStart.reason));                                                       \
    } while (false)
