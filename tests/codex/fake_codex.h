// SPDX-License-Identifier: MIT
#pragma once

// The fake Codex app-server run as the per-user daemon: `app-server --listen unix://` with CODEX_HOME, the
// script, the log and its private socket folder all in one temporary folder. Each start() is a new daemon
// process (its request ids count from 0 again); the socket path stays the same, as with the real one.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <nlohmann/json.hpp>

#include <optional>
#include <signal.h>
#include <string>

#ifndef FAKE_CODEX_APP_SERVER
#error "FAKE_CODEX_APP_SERVER must name the fake app-server program"
#endif

namespace quorrel::testing {

class FakeCodex {
public:
    using json = nlohmann::json;

    explicit FakeCodex(const json& script) {
        const QString root = m_dir.path();
        QDir().mkpath(codexHome());
        m_logPath = root + QStringLiteral("/fake.log");
        setScript(script);
    }

    ~FakeCodex() {
        for (QProcess* process : std::as_const(m_processes)) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
    }

    FakeCodex(const FakeCodex&) = delete;
    FakeCodex& operator=(const FakeCodex&) = delete;

    // What the next start() runs.
    void setScript(const json& script) {
        m_scriptPath = m_dir.path() + QStringLiteral("/script-") + QString::number(m_processes.size()) +
                       QStringLiteral(".json");
        write(m_scriptPath, QByteArray::fromStdString(script.dump()));
    }

    QString codexHome() const { return m_dir.path() + QStringLiteral("/codex"); }
    QString socketPath() const {
        return codexHome() + QStringLiteral("/app-server-control/app-server-control.sock");
    }

    // Starts a daemon; true once it listens.
    bool start() {
        auto* process = new QProcess;
        m_processes.append(process);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CODEX_HOME"), codexHome());
        env.insert(QStringLiteral("TMPDIR"), m_dir.path());
        env.insert(QStringLiteral("FAKE_CODEX_SCRIPT"), m_scriptPath);
        env.insert(QStringLiteral("FAKE_CODEX_LOG"), m_logPath);
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(FAKE_CODEX_APP_SERVER),
                       {QStringLiteral("app-server"), QStringLiteral("--listen"), QStringLiteral("unix://")});
        if (!process->waitForStarted(5000))
            return false;
        const qint64 pid = process->processId();
        for (int i = 0; i < 500; ++i) {
            for (const json& entry : events("listening"))
                if (entry.value("pid", qint64(0)) == pid)
                    return true;
            QThread::msleep(10);
        }
        return false;
    }

    // The latest daemon: SIGTERM (it removes its socket) or SIGKILL (the link stays, dangling).
    bool stop(int signal = SIGTERM) {
        if (m_processes.isEmpty())
            return false;
        QProcess* process = m_processes.last();
        ::kill(pid_t(process->processId()), signal);
        return process->waitForFinished(5000);
    }

    bool running() const {
        return !m_processes.isEmpty() && m_processes.last()->state() == QProcess::Running;
    }
    qint64 pid() const { return m_processes.isEmpty() ? 0 : m_processes.last()->processId(); }

    bool valid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

    // Every line the fake (and its launcher) logged so far.
    QList<json> log() const {
        QList<json> entries;
        QFile file(m_logPath);
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            const json entry = json::parse(line.toStdString(), nullptr, false);
            if (!entry.is_discarded() && entry.is_object())
                entries.append(entry);
        }
        return entries;
    }

    QList<json> events(const std::string& ev) const {
        QList<json> found;
        for (const json& entry : log())
            if (entry.value("ev", std::string()) == ev)
                found.append(entry);
        return found;
    }

    // The texts the fake received from its clients, in order.
    QList<std::string> received() const {
        QList<std::string> texts;
        for (const json& entry : events("recv"))
            texts.append(entry.value("text", std::string()));
        return texts;
    }

    // The frames the fake received that are JSON, in order.
    QList<json> receivedFrames() const {
        QList<json> frames;
        for (const std::string& text : received()) {
            const json frame = json::parse(text, nullptr, false);
            if (!frame.is_discarded())
                frames.append(frame);
        }
        return frames;
    }

private:
    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }

    QTemporaryDir m_dir;
    QString m_logPath;
    QString m_scriptPath;
    QList<QProcess*> m_processes;
};

} // namespace quorrel::testing
