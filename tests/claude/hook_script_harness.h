// SPDX-License-Identifier: MIT
#pragma once

// Runs generated hook scripts for real: /bin/sh, the real curl behind a recording wrapper placed first on
// PATH, and a loopback HTTP server in the test's own event loop that records what arrives.

#include "bridge/http_request_parser.h"
#include "support/free_port.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <sys/stat.h>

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

    void respondWith(int status, QByteArray body) {
        m_status = status;
        m_body = std::move(body);
    }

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
                const HTTPParseResult parsed = HTTPRequestParser().parse(*buffer);
                if (const auto* error = std::get_if<HTTPParseError>(&parsed)) {
                    if (*error != HTTPParseError::incomplete)
                        socket->disconnectFromHost();
                    return;
                }
                m_requests.append(std::get<HTTPRequest>(parsed));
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
};

// A `curl` that appends its arguments (one per line, then "--") to a log and runs the real curl.
class RecordingCurl {
public:
    explicit RecordingCurl(const QString& folder) : m_bin(folder + QStringLiteral("/bin")) {
        m_log = folder + QStringLiteral("/curl-argv.log");
        const QString realCurl = QStandardPaths::findExecutable(QStringLiteral("curl"));
        QDir().mkpath(m_bin);
        QFile wrapper(m_bin + QStringLiteral("/curl"));
        if (realCurl.isEmpty() || !wrapper.open(QIODevice::WriteOnly))
            return;
        wrapper.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >>'" +
                      QFile::encodeName(m_log) + "'\nprintf -- '--\\n' >>'" + QFile::encodeName(m_log) +
                      "'\nexec '" + QFile::encodeName(realCurl) + "' \"$@\"\n");
        wrapper.close();
        m_ready = ::chmod(QFile::encodeName(wrapper.fileName()).constData(), 0755) == 0;
    }

    bool ready() const { return m_ready; }
    QString binFolder() const { return m_bin; }

    // Everything curl was started with so far; empty when it never ran.
    QByteArray argvLog() const {
        QFile log(m_log);
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    int invocations() const { return int(argvLog().split('\n').count(QByteArrayLiteral("--"))); }

private:
    QString m_bin;
    QString m_log;
    bool m_ready = false;
};

struct ScriptRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs `script` with /bin/sh, feeding `input` on standard input, while the test's event loop keeps serving.
// The environment is a hostile one for a script that would lean on curl's defaults: a proxy that does not
// exist, and a ~/.curlrc in `home` that adds the header "X-From-Curlrc: 1".
inline ScriptRun runScript(const QString& script, const QStringList& arguments, const QByteArray& input,
                           const QString& pathPrefix, const QString& home) {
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
    process.setProcessEnvironment(environment);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral("/bin/sh"), QStringList{script} + arguments);
    ScriptRun run;
    if (!process.waitForStarted(20000))
        return run;
    process.write(input);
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
