// SPDX-License-Identifier: MIT
#pragma once

// Runs generated hook scripts for real: /bin/sh, the real curl behind a recording wrapper placed first on
// PATH, the real hook sender behind another, and a loopback HTTP server in the test's own event loop that
// records what arrives. The script tests run one table against both ways a script can post (HookWay).

#include "base/terminal_handle_forms.h"
#include "bridge/http_request_parser.h"
#include "support/free_port.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cstdio>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorrel::testing {

// A loopback HTTP server that records each complete request and answers with a fixed status and body.
class RecordingServer {
public:
    RecordingServer() {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { acceptAll(); });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    void close() { m_server.close(); }
    quint16 port() const { return m_server.serverPort(); }

    // `status` 0: hang up without an answer; -1: keep the connection open and never answer.
    void respondWith(int status, QByteArray body) {
        m_status = status;
        m_body = std::move(body);
        m_raw.clear();
    }
    // Answers with exactly `bytes` (not necessarily HTTP), then hangs up.
    void respondRaw(QByteArray bytes) { m_raw = std::move(bytes); }

    const QList<HTTPRequest>& requests() const { return m_requests; }
    int connections() const { return m_connections; }

private:
    void acceptAll() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                // Room for the largest payload the tests send.
                const HTTPParseResult parsed =
                    HTTPRequestParser(16384, 8 << 20, 16384 + (8 << 20)).parse(*buffer);
                if (const auto* error = std::get_if<HTTPParseError>(&parsed)) {
                    if (*error != HTTPParseError::incomplete)
                        socket->disconnectFromHost();
                    return;
                }
                m_requests.append(std::get<HTTPRequest>(parsed));
                buffer->clear();
                if (m_status < 0)
                    return;
                if (!m_raw.isEmpty()) {
                    socket->write(m_raw);
                    socket->disconnectFromHost();
                    return;
                }
                if (m_status == 0) { // hang up without an answer
                    socket->disconnectFromHost();
                    return;
                }
                socket->write(
                    "HTTP/1.1 " + QByteArray::number(m_status) +
                    " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                socket->disconnectFromHost();
            });
        }
    }

    QTcpServer m_server;
    QList<HTTPRequest> m_requests;
    int m_connections = 0;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_raw;
};

// A loopback socket that listens and never accepts: connections complete in the kernel, nobody reads.
class UnreadListener {
public:
    UnreadListener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~UnreadListener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UnreadListener(const UnreadListener&) = delete;
    UnreadListener& operator=(const UnreadListener&) = delete;
    quint16 port() const { return m_port; }

private:
    int m_fd;
    quint16 m_port = 0;
};

// A loopback listener of another user, "nobody" (65534): the test program started again as that user (through
// setpriv, so only as root) with "--listen-as-helper" and optionally the device to bind the socket to.
class OtherUsersListener {
public:
    static constexpr uid_t uid = 65534;

    // False with the reason when it cannot run here.
    bool start(const QString& device, QString* whyNot) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (::geteuid() != 0 || setpriv.isEmpty()) {
            *whyNot = QStringLiteral("needs root and setpriv to listen as another user");
            return false;
        }
        QStringList arguments{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                              QStringLiteral("--listen-as-helper")};
        if (!device.isEmpty())
            arguments.append(device);
        m_process.start(setpriv, arguments);
        if (!m_process.waitForStarted(20000) ||
            !QTest::qWaitFor(
                [&] { return m_process.canReadLine() || m_process.state() != QProcess::Running; }, 30000)) {
            *whyNot = QStringLiteral("the listener did not start");
            return false;
        }
        m_port = quint16(m_process.readLine().trimmed().toUInt());
        if (m_port == 0)
            *whyNot = QStringLiteral("the listener could not listen as another user here");
        return m_port != 0;
    }

    quint16 port() const { return m_port; }

    // Ends the listener; how many connections reached it, or -1 when it did not say.
    int finish() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(20000))
            return -1;
        const QByteArray said = m_process.readAllStandardOutput().trimmed();
        return said.startsWith("connections ") ? said.mid(12).toInt() : -1;
    }

    ~OtherUsersListener() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// What the test program does when started as OtherUsersListener: listens on a free loopback port (bound to
// the device named after the option, when there is one), prints the port, and on end of input prints
// "connections N" and ends. -1 when the program was not started so.
inline int runListenHelperIfAsked(int argc, char** argv) {
    if (argc < 2 || qstrcmp(argv[1], "--listen-as-helper") != 0)
        return -1;
    QCoreApplication app(argc, argv);
    QTcpServer server;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 ||
        (argc > 2 &&
         ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, argv[2], socklen_t(qstrlen(argv[2]))) != 0) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        !server.setSocketDescriptor(fd)) {
        std::printf("0\n");
        return 2;
    }
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++connections;
            socket->close();
        }
    });
    std::printf("%u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(0, buffer, sizeof buffer) <= 0) {
            std::printf("connections %d\n", connections);
            app.quit();
        }
    });
    return app.exec();
}

// Gives the exec line of the installed script at `path` (which posts to `port`) the uid word `uid`, as if the
// script had been written for another user.
inline bool setScriptUid(const QString& path, quint16 port, const QByteArray& uid) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    file.close();
    const QByteArray portWord = ' ' + QByteArray::number(port) + ' ';
    const qsizetype execLine = text.indexOf("[ -x ");
    const qsizetype at = text.indexOf(portWord, execLine);
    const qsizetype end = text.indexOf(' ', at + portWord.size());
    if (execLine < 0 || at < 0 || end < 0)
        return false;
    text.replace(at + portWord.size(), end - at - portWord.size(), uid);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// A program of `name` in `<folder>/bin` that appends its arguments (one per line), then "--", then its
// environment, then "==", to a log and runs `realProgram`. It stands in for curl (first on PATH) and for the
// hook sender (the installers copy it beside the scripts).
class RecordingProgram {
public:
    RecordingProgram(const QString& folder, const QString& name, const QString& realProgram)
        : m_path(folder + QStringLiteral("/bin/") + name),
          m_log(folder + QLatin1Char('/') + name + QStringLiteral("-argv.log")) {
        QDir().mkpath(folder + QStringLiteral("/bin"));
        QFile wrapper(m_path);
        if (realProgram.isEmpty() || !wrapper.open(QIODevice::WriteOnly))
            return;
        const QByteArray log = QFile::encodeName(m_log);
        wrapper.write(
            "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf -- '--\\n'; env; printf -- "
            "'==\\n'; } >>'" +
            log + "'\nexec '" + QFile::encodeName(realProgram) + "' \"$@\"\n");
        wrapper.close();
        m_ready = ::chmod(QFile::encodeName(m_path).constData(), 0755) == 0;
    }

    bool ready() const { return m_ready; }
    QString path() const { return m_path; }
    QString binFolder() const { return QFileInfo(m_path).absolutePath(); }

    // Everything it was started with so far, arguments and environment; empty when it never ran.
    QByteArray log() const {
        QFile file(m_log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    int invocations() const { return int(log().split('\n').count(QByteArrayLiteral("=="))); }

private:
    QString m_path;
    QString m_log;
    bool m_ready = false;
};

// A recording curl, the real one behind it.
inline std::unique_ptr<RecordingProgram> recordingCurl(const QString& folder) {
    return std::make_unique<RecordingProgram>(folder, QStringLiteral("curl"),
                                              QStandardPaths::findExecutable(QStringLiteral("curl")));
}

// The ways an installed script posts. With the sender installed at a path a "#!" line can name, the kernel
// starts the sender as the script's interpreter. Otherwise the script runs under /bin/sh and execs the
// sender copied beside it, or posts with curl itself when that copy is missing or not executable.
enum class HookWay { sender, senderThroughShell, curlFallback };

inline const char* wayName(HookWay way) {
    switch (way) {
    case HookWay::sender:
        return "sender";
    case HookWay::senderThroughShell:
        return "sender through sh";
    case HookWay::curlFallback:
        return "curl";
    }
    return "";
}

// The Quorrel support folder in `base` for an installation that posts the way `way` does: a path with a
// blank cannot be named on a "#!" line, so scripts installed there run under sh.
inline QString supportFolderFor(HookWay way, const QString& base) {
    return base +
           (way == HookWay::sender ? QStringLiteral("/data/Quorrel") : QStringLiteral("/data dir/Quorrel"));
}

// Checks that `script` starts as `way` needs, and puts the sender copy in that way's state: left as installed
// for the sender, made non-executable for the curl fallback.
inline bool selectWay(HookWay way, const QString& script, const QString& senderCopy) {
    QFile file(script);
    if (!QFile::exists(senderCopy) || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray firstLine = file.readLine();
    const QByteArray expected = way == HookWay::sender
                                    ? QByteArrayLiteral("#!") + QFile::encodeName(senderCopy) + " --script\n"
                                    : QByteArrayLiteral("#!/bin/sh\n");
    if (firstLine != expected) {
        qWarning("%s starts with %s", qPrintable(script), firstLine.constData());
        return false;
    }
    return way != HookWay::curlFallback || ::chmod(QFile::encodeName(senderCopy).constData(), 0600) == 0;
}

// Writes the installation's token file as the bridge leaves it: the token, mode 0600.
inline bool writeTokenFile(const QString& path, const QString& token) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(token.toUtf8()) < 0)
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}

struct ScriptRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

struct ScriptOptions {
    // Added to the environment; CLAUDE_PID and the terminal's handles (base/terminal_handle_forms.h) are
    // taken out of it unless set here.
    QList<std::pair<QString, QString>> environment;
    // Standard input stays open after `input` (an agent that never closes it).
    bool keepInputOpen = false;
};

// Executes `script` as the agents do (Claude Code through `sh -c`, Codex directly), so that the kernel reads
// its first line, feeding `input` on standard input, while the test's event loop keeps serving.
// The environment is a hostile one for a script that would lean on curl's defaults: a proxy that does not
// exist, and a ~/.curlrc in `home` that adds the header "X-From-Curlrc: 1".
inline ScriptRun runScript(const QString& script, const QStringList& arguments, const QByteArray& input,
                           const QString& pathPrefix, const QString& home,
                           const ScriptOptions& options = {}) {
    QDir().mkpath(home);
    QFile curlrc(home + QStringLiteral("/.curlrc"));
    if (curlrc.open(QIODevice::WriteOnly))
        curlrc.write("header = \"X-From-Curlrc: 1\"\n");
    curlrc.close();

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       pathPrefix + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("no_proxy"), QString());
    environment.remove(QStringLiteral("CLAUDE_PID"));
    for (const terminal_handle_forms::Handle& handle : terminal_handle_forms::handles)
        environment.remove(QString::fromLatin1(handle.name));
    environment.remove(QStringLiteral("CLAUDE_CODE_SESSION_ATTENDED"));
    for (const auto& [name, value] : options.environment)
        environment.insert(name, value);
    process.setProcessEnvironment(environment);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(script, arguments);
    ScriptRun run;
    if (!process.waitForStarted(20000))
        return run;
    process.write(input);
    if (!options.keepInputOpen)
        process.closeWriteChannel();
    run.finished = QTest::qWaitFor([&] { return finished.count() > 0; }, 60000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace quorrel::testing
