// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "model/agent_session.h"

#include <QList>
#include <QString>

namespace quorrel {

// The Claude Code sessions that were live when Quorrel last wrote them down, so that a restarted Quorrel
// shows those whose agent still runs instead of nothing until they next speak. A small private JSON file in
// Quorrel's data folder, replaced atomically. Each session carries its agent's pid with the process's start
// time (the pid alone may belong to a later process by now) and its transcript's path. Questions are not
// kept: the requests that asked them end with the connection of the Quorrel that held them.
class ClaudeLiveSessionsFile {
public:
    struct Entry {
        QString sessionID; // Claude Code's own id, without the agent prefix
        AgentSessionState state = AgentSessionState::idle;
        QString cwd;
        QString title;
        qint32 pid = 0;
        quint64 startTicks = 0;
        QDateTime updatedAt;
        QString transcriptPath;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Bounds on what is read back: a file over `maxBytes`, or entries beyond `maxEntries`, are not taken.
    static constexpr qint64 maxBytes = 8 * 1024 * 1024;
    static constexpr qsizetype maxEntries = 10000;

    explicit ClaudeLiveSessionsFile(QString path) : m_path(std::move(path)) {}

    // Nothing (and no error) when there is no file yet. Entries that do not make sense are skipped.
    Result<QList<Entry>> read() const;
    // Private to the user (0600); the folder is created when missing.
    Result<void> write(const QList<Entry>& entries) const;

    const QString& path() const { return m_path; }

private:
    QString m_path;
};

} // namespace quorrel
