// SPDX-License-Identifier: MIT
// The running side of remote hosts through the coordinator with its real services, against a real sshd on
// loopback (skipped without OpenSSH): the host's hooks are played by curl run on the host over ssh.
#include "app/app_coordinator.h"
#include "app/app_model.h"
#include "app/remote_command.h"
#include "app/remote_host_links.h"
#include "app/remote_host_tokens.h"
#include "app_test_support.h"
#include "model/agent_event.h"
#include "model/agent_session.h"
#include "model/agent_session_store.h"
#include "support/claude_permission_body.h"
#include "support/loopback_sshd.h"
#include "support/manual_timers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <csignal>
#include <nlohmann/json.hpp>
#include <unistd.h>

using namespace quorrel;
using namespace quorrel::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// Upper bound in milliseconds for the waits on the coordinator, the link and the ssh that runs
// curl. Real processes over loopback can take seconds.
constexpr int waitMs = 20000;
// The ssh alias of the loopback sshd. It is both the host's name in the model and the first ssh
// argument of each post.
const QString host = LoopbackSshd::hostAlias();

// Builds the JSON body of a Claude Code event for `sessionID`. The tests go by the session's key,
// origin and state, not by the cwd.
QByteArray eventBody(const QString& sessionID, AgentEventKind kind) {
    AgentEvent event = AgentEvent::make(AgentKind::claudeCode, sessionID, kind);
    event.cwd = u"/home/ada/proj"_s;
    return QByteArray::fromStdString(event.toJson().dump());
}

// A hook on the host: curl posting `body` to the host's end of the link, run over its own ssh session.
class RemotePost {
public:
    // The command runs in the remote login's shell. curl reads the body from stdin (`@-`) and
    // sends it over the host's Unix socket. `-w` then prints a newline and the HTTP code after the
    // reply body, and status() and body() split there.
    RemotePost(const LoopbackSshd& sshd, const QString& socket, const QByteArray& route,
               const QByteArray& body, const QString& token) {
        QString command = u"curl -s -S --max-time 60 --unix-socket "_s + socket +
                          u" -H 'Content-Type: application/json' --data-binary @- -w '\\n%{http_code}' "_s;
        // With an empty token no Authorization header is sent, which is how the "no token" row
        // reaches the link unauthenticated.
        if (!token.isEmpty())
            command += u"-H 'Authorization: Bearer "_s + token + u"' "_s;
        // With --unix-socket the host name in the URL picks nothing; only `route` chooses the
        // endpoint, e.g. "/v1/events".
        command += u"http://localhost"_s + QString::fromLatin1(route);
        m_process.start(u"ssh"_s, sshd.sshArguments({host, command}));
        m_process.write(body);
        // Closing the write channel ends curl's stdin, so `--data-binary @-` has the whole body
        // and stops reading.
        m_process.closeWriteChannel();
    }
    // A post still running when its owner goes, as after a failed check, is killed so its ssh does
    // not outlive the test.
    ~RemotePost() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool finished() const { return m_process.state() == QProcess::NotRunning; }
    // Runs the event loop until ssh exits; false when waitMs passes first.
    bool waitForEnd() {
        return QTest::qWaitFor([this] { return finished(); }, waitMs);
    }
    // The HTTP status (0: no reply, as curl says "000") and the body.
    int status() {
        // Output "{}\n202" splits at the last newline into status 202 and body "{}". "\n000" from
        // curl gives 0, and output with no newline at all (ssh failed before curl) also gives 0.
        read();
        const qsizetype at = m_output.lastIndexOf('\n');
        return at < 0 ? 0 : m_output.mid(at + 1).trimmed().toInt();
    }
    QByteArray body() {
        read();
        const qsizetype at = m_output.lastIndexOf('\n');
        return at < 0 ? QByteArray() : m_output.left(at);
    }
    // Errors from ssh and curl, shown as the message when a status check fails.
    QByteArray error() { return m_process.readAllStandardError(); }

private:
    // Appends because readAllStandardOutput empties Qt's buffer, and both status() and body() need
    // the whole output.
    void read() { m_output += m_process.readAllStandardOutput(); }
    QProcess m_process;
    QByteArray m_output;
};

// The ssh processes of this test process that hold a link (`ssh ... -N ... -R ...`).
QList<pid_t> linkProcesses() {
    QList<pid_t> found;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        // The stat file gives each process's parent. Only direct children of this test process are
        // kept, so other ssh processes on the machine are never counted.
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid ...: the comm may hold blanks, the fields after its ')' do not.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1].toInt() != ::getpid())
            continue;
        QFile cmdline(u"/proc/%1/cmdline"_s.arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // cmdline separates arguments with NUL bytes. The link's ssh is told apart from the posts'
        // ssh by holding both -N and -R.
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        if (arguments.contains("-N") && arguments.contains("-R"))
            found.append(pid);
    }
    return found;
}

std::optional<AgentSession> remoteSession(const AppModel& model, const QString& id) {
    // The store key includes the host's origin, so a local session with the same id never matches.
    const QString key = sessionKey(AgentKind::claudeCode, id, Origin::remoteHost(host));
    for (const AgentSession& session : model.sessions())
        if (session.id == key)
            return session;
    return std::nullopt;
}

// The model's status line for the loopback host; nullopt before it is added and after it is
// removed.
std::optional<RemoteHostStatus> hostStatus(const AppModel& model) {
    for (const RemoteHostStatus& status : model.remoteHosts())
        if (status.name == host)
            return status;
    return std::nullopt;
}

// The coordinator with its real services, a loopback sshd for the remote host and temporary folders.
class Rig {
public:
    Rig() {
        support = dir.filePath(u"support"_s);
        runtime = dir.filePath(u"run"_s);
        // The parent is made owner-only (0700). The coordinator is given a child "quorrel" that
        // the test does not create, whose own permissions are checked later.
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        runtime += u"/quorrel"_s;
        options.port = freePort();
        options.supportFolder = support;
        options.homeFolder = dir.filePath(u"home"_s);
        options.runtimeFolder = runtime;
        options.startCodex = false;
        options.shutdownWait = 10s;
        // The links' timers run on manual time, moved only by advance(), so a retry after a
        // dropped link happens exactly when the test says.
        options.remoteTimers = &timers;
        options.makeNotificationSender = [] {
            // Notifications are recorded, not shown, so no desktop is needed.
            return std::make_unique<RecordingSender>(std::make_shared<RecordedNotifications>());
        };
        model = std::make_unique<AppModel>(MascotAssetStore(dir.filePath(u"Mascots"_s)));
    }
    // A failed check returns from the test without stop(), so the coordinator is stopped here.
    ~Rig() {
        if (coordinator && coordinator->isStarted())
            stop();
    }

    // Starts sshd (false when OpenSSH is missing: the caller skips), then the coordinator.
    LoopbackSshd::Start start() {
        const LoopbackSshd::Start started = sshd.start();
        if (started.outcome != LoopbackSshd::Outcome::started)
            return started;
        // The coordinator's ssh uses the sshd's client config, so `host` resolves to the loopback
        // sshd.
        options.ssh = SshSetup{u"ssh"_s, sshd.clientConfig()};
        coordinator = std::make_unique<AppCoordinator>(model.get(), options);
        bool done = false;
        // start reports through its callback; qWaitFor runs the event loop so that callback can
        // run and set `done`.
        coordinator->start(DemoState::off, [&] { done = true; });
        if (!QTest::qWaitFor([&] { return done; }, waitMs))
            return {LoopbackSshd::Outcome::failed, u"the coordinator did not start"_s};
        return started;
    }

    bool stop() {
        bool done = false;
        coordinator->stop([&] { done = true; });
        return QTest::qWaitFor([&] { return done; }, waitMs);
    }

    // Adds the host as the menu does, and waits for its link to come up.
    bool addHostAndLink() {
        // A refused add is logged with its description so the failing test says why.
        if (const Result<void> added = model->addRemoteHost(host); !added) {
            qWarning("%s", qPrintable(added.error().description));
            return false;
        }
        return linkUp();
    }
    bool linkUp() {
        // Polls the model until the host's state is up; false if that takes longer than waitMs.
        return QTest::qWaitFor(
            [&] {
                const auto status = hostStatus(*model);
                return status && status->state == RemoteLinkState::up;
            },
            waitMs);
    }

    QString token() const {
        const Result<QString> token = RemoteHostTokens(support).load(host);
        // Empty when no token is stored for the host, as after its removal.
        return token ? token.value() : QString();
    }
    // The host's end of the link, under the sshd's remote home, where curl posts.
    QString remoteSocket() const { return sshd.remoteHome() + u"/.local/share/Quorrel/bridge.sock"_s; }
    QString localSocket() const { return RemoteHostLinks::localSocketFor(runtime, host).value(); }

    std::unique_ptr<RemotePost> post(const QByteArray& route, const QByteArray& body, const QString& token) {
        return std::make_unique<RemotePost>(sshd, remoteSocket(), route, body, token);
    }

    // Moves the links' time on, on the services thread where they run.
    void advance(std::chrono::milliseconds step) {
        // The links' timers live on the store's thread, so they are advanced there. The blocking
        // queued call returns only after advance() ran, which keeps the by-reference capture of
        // `step` valid.
        QMetaObject::invokeMethod(
            coordinator->store(), [&] { timers.advance(step); }, Qt::BlockingQueuedConnection);
    }

    // Runs the `remote list` command in this process against the same support and runtime folders
    // the coordinator uses. It returns its output, or "failed: " and its errors on a non-zero
    // status.
    QString remoteList() {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        const int status = runRemoteCommand({u"list"_s}, [&] {
            RemoteCommandOptions command;
            command.supportFolder = support;
            command.runtimeFolder = runtime;
            command.out = &outStream;
            command.err = &errStream;
            return command;
        }());
        // QTextStream buffers, so `out` holds the text only after the flush.
        outStream.flush();
        return status == 0 ? out : u"failed: "_s + err;
    }

    QTemporaryDir dir;
    QString support;
    QString runtime;
    LoopbackSshd sshd;
    ManualTimers timers;
    AppCoordinatorOptions options;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AppCoordinator> coordinator;
};

// Skips the test when OpenSSH is missing and fails it on any other start failure. It is a macro
// because QSKIP and QVERIFY2 must return from the test function itself; do-while(false) makes it
// one statement.
#define START_RIG(rig)                                                                                       \
    do {                                                                                                     \
        const auto rigStart = (rig).start();                                                                 \
        if (rigStart.outcome == LoopbackSshd::Outcome::missing)                                              \
            QSKIP(qPrintable(rigStart.reason));                                                              \
        QVERIFY2(rigStart.outcome == LoopbackSshd::Outcome::started, qPrintable(rigStart.reason));           \
    } while (false)

} // namespace

// Each test builds its own Rig, so each starts with a fresh sshd, coordinator and temporary
// folders, and ends with them torn down.
class TestRemoteHosts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A host added while Quorrel runs is prepared and linked without a restart; `remote list` shows it.
    void linksAHostAddedWhileRunning() {
        Rig rig;
        START_RIG(rig);
        QVERIFY(rig.model->remoteHosts().isEmpty());
        QCOMPARE(rig.remoteList(), u"No remote hosts (quorrel remote add NAME).\n"_s);
        QVERIFY(rig.addHostAndLink());
        QCOMPARE(hostStatus(*rig.model)->line, host + u": connected"_s);
        QVERIFY(QFileInfo(rig.localSocket()).exists());
        // 0x0077 masks the group and other bits, so the runtime folder must grant nothing beyond
        // its owner.
        QCOMPARE(QFileInfo(rig.runtime).permissions() & QFileDevice::Permissions(0x0077),
                 QFileDevice::Permissions());
        // Retried until `remote list`, run apart from the coordinator, reports the link.
        QTRY_COMPARE_WITH_TIMEOUT(rig.remoteList(), host + u": connected\n"_s, waitMs);
        QVERIFY(rig.stop());
        // After stop, no link ssh remains among this process's children and the local socket is
        // removed.
        QCOMPARE(linkProcesses(), QList<pid_t>());
        QVERIFY(!QFileInfo(rig.localSocket()).exists());
        // With the coordinator stopped, the list still names the configured host but says no link
        // is up.
        QCOMPARE(rig.remoteList(), host + u"\nQuorrel is not running: no host is linked.\n"_s);
    }

    // Each row gives the token the host's curl sends and the status expected: 202 only with the
    // token stored for the host. No token, or this machine's own bridge token, gives 401.
    void eventThroughTheLink_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("status");
        QTest::newRow("the host's token") << u"host"_s << 202;
        QTest::newRow("no token") << QString() << 401;
        QTest::newRow("this machine's token") << u"local"_s << 401;
    }

    // An event posted on the host's socket reaches the store as the host's, with the host's token only.
    void eventThroughTheLink() {
        QFETCH(QString, token);
        QFETCH(int, status);
        Rig rig;
        START_RIG(rig);
        QVERIFY(rig.addHostAndLink());
        QFile localToken(rig.support + u"/bridge.token"_s);
        QVERIFY(localToken.open(QIODevice::ReadOnly));
        const QString given = token == u"host"_s    ? rig.token()
                              : token == u"local"_s ? QString::fromLatin1(localToken.readAll()).trimmed()
                                                    : QString();
        auto post = rig.post("/v1/events", eventBody(u"r1"_s, AgentEventKind::sessionStarted), given);
        QVERIFY(post->waitForEnd());
        QVERIFY2(post->status() == status, post->error().constData());
        // A refused post must leave no trace: after a short wait the store still holds no session.
        if (status != 202) {
            QTest::qWait(100);
            QVERIFY(rig.model->sessions().isEmpty());
            return;
        }
        // The event reaches the store after the 202, so its arrival is retried.
        QTRY_VERIFY_WITH_TIMEOUT(remoteSession(*rig.model, u"r1"_s).has_value(), waitMs);
        QCOMPARE(remoteSession(*rig.model, u"r1"_s)->origin, Origin::remoteHost(host));
    }

    // A permission request from the host waits for the card and gets the user's answer through the link.
    void heldRequestAnsweredThroughTheLink() {
        Rig rig;
        START_RIG(rig);
        QVERIFY(rig.addHostAndLink());
        // The permission hook's request stays open over ssh until the card is answered.
        auto hook = rig.post("/v1/claude/permission-request", claudePermissionBody(u"r2"_s, 1), rig.token());
        QTRY_COMPARE_WITH_TIMEOUT(rig.model->pendingRequests().size(), 1, waitMs);
        const PendingAgentRequest request = rig.model->pendingRequests().first();
        QCOMPARE(request.origin, Origin::remoteHost(host));
        // Still held: curl has no reply while the card waits.
        QVERIFY(!hook->finished());
        // Answers the first question with its first choice.
        const AnswerMap answers = {{request.questions[0].id, {request.questions[0].choices[0].value}}};
        QFuture<bool> delivered = rig.model->submit(request, answers);
        QTRY_VERIFY_WITH_TIMEOUT(delivered.isFinished(), waitMs);
        QVERIFY(delivered.result());
        QVERIFY(hook->waitForEnd());
        QCOMPARE(hook->status(), 200);
        // Parsing without exceptions turns a malformed body into a discarded value, so the check
        // fails showing the body instead of throwing.
        const json decision = json::parse(hook->body().toStdString(), nullptr, false);
        QVERIFY2(decision["hookSpecificOutput"]["decision"]["behavior"] == json("allow"),
                 hook->body().constData());
    }

    // ssh killed while a request is held: the card goes (its forwarded connection ended), the host's
    // sessions read as disconnected, the link comes back after its retry and the sessions with their next
    // event.
    void droppedLinkWithdrawsAndDisconnects() {
        Rig rig;
        START_RIG(rig);
        QVERIFY(rig.addHostAndLink());
        auto started =
            rig.post("/v1/events", eventBody(u"r3"_s, AgentEventKind::sessionStarted), rig.token());
        QVERIFY(started->waitForEnd());
        QCOMPARE(started->status(), 202);
        auto hook = rig.post("/v1/claude/permission-request", claudePermissionBody(u"r3"_s, 1), rig.token());
        QTRY_COMPARE_WITH_TIMEOUT(rig.model->pendingRequests().size(), 1, waitMs);
        QVERIFY(!remoteSession(*rig.model, u"r3"_s)->disconnectedSince.isValid());

        // Exactly one link ssh is up. SIGKILL gives it no chance to close its forwards cleanly.
        const QList<pid_t> links = linkProcesses();
        QCOMPARE(links.size(), 1);
        QCOMPARE(::kill(links.first(), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(rig.model->pendingRequests().isEmpty(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(remoteSession(*rig.model, u"r3"_s)->disconnectedSince.isValid(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(hostStatus(*rig.model)->state, RemoteLinkState::down, waitMs);
        // The first retry is due 1 s after the drop.
        QVERIFY2(hostStatus(*rig.model)->line.endsWith(u"retrying in 1 s"_s),
                 qPrintable(hostStatus(*rig.model)->line));
        // The hook hears its connection end: no answer, and the agent asks in its terminal.
        QVERIFY(hook->waitForEnd());
        // Status 0: curl got no HTTP reply at all.
        QCOMPARE(hook->status(), 0);

        // Moving manual time past the 1 s retry starts the reconnection.
        rig.advance(1s);
        QVERIFY(rig.linkUp());
        auto back = rig.post("/v1/events", eventBody(u"r3"_s, AgentEventKind::workStarted), rig.token());
        QVERIFY(back->waitForEnd());
        QCOMPARE(back->status(), 202);
        // The session's next event clears its disconnected mark and sets it working.
        QTRY_VERIFY_WITH_TIMEOUT(!remoteSession(*rig.model, u"r3"_s)->disconnectedSince.isValid(), waitMs);
        QCOMPARE(remoteSession(*rig.model, u"r3"_s)->state, AgentSessionState::working);
    }

    // Removing the host ends its ssh and closes its socket here; its held request gets its answer first
    // and its token is gone.
    void removingTheHostEndsItsLink() {
        Rig rig;
        START_RIG(rig);
        QVERIFY(rig.addHostAndLink());
        // The token file's path is taken before removal so its deletion can be checked after.
        const QString tokenFile = RemoteHostTokens(rig.support).pathFor(host);
        const QString token = rig.token();
        auto hook = rig.post("/v1/claude/permission-request", claudePermissionBody(u"r4"_s, 1), token);
        QTRY_COMPARE_WITH_TIMEOUT(rig.model->pendingRequests().size(), 1, waitMs);

        QVERIFY(rig.model->removeRemoteHost(host));
        QTRY_VERIFY_WITH_TIMEOUT(rig.model->remoteHosts().isEmpty(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.model->pendingRequests().isEmpty(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(linkProcesses(), QList<pid_t>(), waitMs);
        QVERIFY(!QFileInfo::exists(rig.localSocket()));
        QVERIFY(!QFileInfo::exists(tokenFile));
        QVERIFY(hook->waitForEnd());
        QTRY_VERIFY_WITH_TIMEOUT(remoteSession(*rig.model, u"r4"_s)->disconnectedSince.isValid(), waitMs);
        // Nothing on the host reaches Quorrel any more.
        auto after = rig.post("/v1/events", eventBody(u"r5"_s, AgentEventKind::sessionStarted), token);
        QVERIFY(after->waitForEnd());
        // Status 0: the host's socket no longer answers, even with the old token.
        QCOMPARE(after->status(), 0);
        QCOMPARE(rig.remoteList(), u"No remote hosts (quorrel remote add NAME).\n"_s);
    }
};

QTEST_GUILESS_MAIN(TestRemoteHosts)
#include "test_remote_hosts.moc"
