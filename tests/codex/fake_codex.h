// SPDX-License-Identifier: MIT
#pragma once

// Puts the fake app-server first on PATH as `codex` (a wrapper script that execs it), with its script and log
// in a temporary folder, and HOME and the XDG folders pointing there too. Restores the environment when
// destroyed. The controller then starts it for real through /usr/bin/env.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#ifndef FAKE_CODEX_APP_SERVER
#error "FAKE_CODEX_APP_SERVER must name the fake app-server program"
#endif

namespace quorrel::testing {

class FakeCodex {
public:
    using json = nlohmann::json;

    // `onPath` false leaves codex off PATH altogether.
    explicit FakeCodex(const json& script, bool onPath = true) {
        const QString root = m_dir.path();
        QDir().mkpath(root + QStringLiteral("/bin"));
        QDir().mkpath(root + QStringLiteral("/home"));
        m_logPath = root + QStringLiteral("/fake.log");
        m_scriptPath = root + QStringLiteral("/script.json");
        write(m_scriptPath, QByteArray::fromStdString(script.dump()));
        if (onPath) {
            const QString wrapper = root + QStringLiteral("/bin/codex");
            write(wrapper, QByteArrayLiteral("#!/bin/sh\nexec '") + QByteArray(FAKE_CODEX_APP_SERVER) +
                               QByteArrayLiteral("' \"$@\"\n"));
            QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray bin = QFile::encodeName(root + QStringLiteral("/bin"));
        const QByteArray home = QFile::encodeName(root + QStringLiteral("/home"));
        // Without codex on PATH only the wrapper's folder is searched (sh and env are named absolutely).
        set("PATH", onPath ? bin + ':' + qgetenv("PATH") : bin);
        set("HOME", home);
        set("XDG_DATA_HOME", home + "/.local/share");
        set("XDG_CONFIG_HOME", home + "/.config");
        set("CODEX_HOME", home + "/.codex");
        set("FAKE_CODEX_SCRIPT", QFile::encodeName(m_scriptPath));
        set("FAKE_CODEX_LOG", QFile::encodeName(m_logPath));
    }

    ~FakeCodex() {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (m_unset.contains(it.key()))
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }

    FakeCodex(const FakeCodex&) = delete;
    FakeCodex& operator=(const FakeCodex&) = delete;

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

    // The pid of the process that serves (the launcher's child in launcher mode), once it listens.
    std::optional<qint64> serverPid() const {
        const QList<json> listening = events("listening");
        if (listening.isEmpty())
            return std::nullopt;
        return listening.first().value("pid", qint64(0));
    }

    // The process group the fake runs in (that of its first process), once it has started.
    std::optional<qint64> processGroup() const {
        const QList<json> starts = events("start");
        if (starts.isEmpty())
            return std::nullopt;
        return starts.first().value("pgid", qint64(0));
    }

    // Processes of the group that are still alive (zombies waiting to be reaped are not).
    static int liveMembers(qint64 group) {
        int count = 0;
        const QStringList entries =
            QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            bool numeric = false;
            entry.toLongLong(&numeric);
            if (!numeric)
                continue;
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            // pid (comm) state ppid pgrp ...: comm may hold spaces and parentheses, so read after the last
            // ')'.
            const qsizetype close = line.lastIndexOf(')');
            if (close < 0)
                continue;
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (fields.size() < 3)
                continue;
            if (fields[2].toLongLong() == group && fields[0] != "Z" && fields[0] != "X")
                ++count;
        }
        return count;
    }

private:
    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }

    void set(const char* name, const QByteArray& value) {
        const QByteArray key(name);
        if (!m_saved.contains(key)) {
            if (qEnvironmentVariableIsSet(name))
                m_saved.insert(key, qgetenv(name));
            else {
                m_saved.insert(key, QByteArray());
                m_unset.append(key);
            }
        }
        qputenv(name, value);
    }

    QTemporaryDir m_dir;
    QString m_logPath;
    QString m_scriptPath;
    QMap<QByteArray, QByteArray> m_saved;
    QList<QByteArray> m_unset;
};

} // namespace quorrel::testing
