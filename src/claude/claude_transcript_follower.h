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
// says the user interrupted the turn. A new session's transcript is written only once its first turn is under
// way (and a new project's folder with it): a transcript that is not there yet is waited for by a watch on
// the nearest folder above it that is (at most `maxFoldersUp` above the transcript's own), and once it
// appears it is read from its beginning. A transcript that cannot be followed safely (not a plain file, a
// symbolic link, another user's) is left alone with one log line. Lives on one thread; callbacks run there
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

    // How many folders above a transcript's own may be watched while it and its folder are not there yet:
    // ~/.claude/projects/<project>/<session>.jsonl waits at most on ~/.claude.
    static constexpr int maxFoldersUp = 2;

    // Starts at the file's current end, or waits for it to appear. Following the same file again changes
    // nothing; another path for the session replaces the old one. False, with one log line, when the file
    // can be neither followed nor waited for: the caller asks again only for another path.
    bool follow(const QString& sessionID, const QString& path);
    void unfollow(const QString& sessionID);

    bool isFollowing(const QString& sessionID) const { return m_sessions.contains(sessionID); }
    // Followed, but its transcript is not there yet.
    bool isWaitingFor(const QString& sessionID) const {
        const auto it = m_sessions.constFind(sessionID);
        return it != m_sessions.cend() && it->waiting;
    }
    qsizetype followedCount() const { return m_sessions.size(); }
    qsizetype watchedFolderCount() const { return m_directories.watchCount(); }

private:
    struct Followed {
        QString directory;                          // the transcript's folder
        QByteArray name;                            // and its name there
        std::shared_ptr<AppendedLineReader> reader; // shared: QHash values must copy
        bool readQueued = false;
        // Where the session is watched: the transcript's folder and name, or while it is not there yet
        // (waiting) the nearest folder above that is and the entry on the way down to the transcript.
        QString watched;
        QByteArray awaited;
        bool waiting = false;
    };

    // Watches the session's transcript, or the nearest folder on its way that is there; starts reading a
    // transcript that is there.
    Result<void> place(const QString& sessionID, Followed& followed);
    // Drops the session's watch and its entries in the tables.
    void release(const QString& sessionID, Followed& followed);
    void changed(const QString& directory, const QByteArray& name);
    void appeared(const QString& sessionID);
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
