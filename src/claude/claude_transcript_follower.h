// SPDX-License-Identifier: MIT
#pragma once

#include "base/appended_line_reader.h"
#include "base/directory_change_watch.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

namespace quorrel {

// Follows the transcripts of Claude Code sessions as they grow, by inotify on their folders (one watch per
// folder, shared), reading only what was appended. Reports every appended line as activity and a line that
// says the user interrupted the turn. A transcript that cannot be followed safely (missing, not a plain file,
// a symbolic link, another user's) is left alone with one log line. Lives on one thread; callbacks run there
// and may unfollow any session.
class ClaudeTranscriptFollower : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const QString& sessionID)> activity;
        std::function<void(const QString& sessionID)> interrupted;
    };

    explicit ClaudeTranscriptFollower(Callbacks callbacks,
                                      qsizetype maxLineBytes = AppendedLineReader::defaultMaxLineBytes,
                                      QObject* parent = nullptr);
    ~ClaudeTranscriptFollower() override;

    // Starts at the file's current end. Following the same file again changes nothing; another path for the
    // session replaces the old one. False, with one log line, when the file cannot be followed: the caller
    // asks again only for another path.
    bool follow(const QString& sessionID, const QString& path);
    void unfollow(const QString& sessionID);

    bool isFollowing(const QString& sessionID) const { return m_sessions.contains(sessionID); }
    qsizetype followedCount() const { return m_sessions.size(); }
    qsizetype watchedFolderCount() const { return m_directories.watchCount(); }

private:
    struct Followed {
        QString directory;
        QByteArray name;
        std::shared_ptr<AppendedLineReader> reader; // shared: QHash values must copy
        bool readQueued = false;
    };

    void changed(const QString& directory, const QByteArray& name);
    void read(const QString& sessionID);
    static QString fileKey(const QString& directory, const QByteArray& name);

    Callbacks m_callbacks;
    qsizetype m_maxLineBytes;
    DirectoryChangeWatch m_directories;
    QHash<QString, Followed> m_sessions;
    QHash<QString, QSet<QString>> m_sessionsByFile; // "<folder>/<name>" -> session ids
    QHash<QString, QSet<QString>> m_sessionsByFolder;
};

} // namespace quorrel
