// SPDX-License-Identifier: MIT
#include "claude/claude_transcript_follower.h"

#include "claude/claude_transcript_line.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>
#include <cerrno>

namespace quorrel {

namespace {

// Each failure to follow a transcript, at the start, on appearing or while reading, logs one
// warning under this category.
Q_LOGGING_CATEGORY(transcriptLog, "quorrel.transcript")

} // namespace

// The directory watch reports each change as a folder and an entry name, or an empty name when
// events were lost; changed() turns both into reads.
ClaudeTranscriptFollower::ClaudeTranscriptFollower(Callbacks callbacks, qsizetype maxLineBytes,
                                                   QObject* parent)
    : QObject(parent), m_callbacks(std::move(callbacks)), m_maxLineBytes(maxLineBytes),
      m_directories([this](const QString& directory, const QByteArray& name) { changed(directory, name); },
                    this) {}

ClaudeTranscriptFollower::~ClaudeTranscriptFollower() = default;

// Key of m_sessionsByFile: "/h/.claude" and "projects" give "/h/.claude/projects", with the name
// decoded from the local file name encoding, as encodeName() made it in follow().
QString ClaudeTranscriptFollower::fileKey(const QString& directory, const QByteArray& name) {
    return directory + QLatin1Char('/') + QFile::decodeName(name);
}

bool ClaudeTranscriptFollower::follow(const QString& sessionID, const QString& path) {
    // The same session with the same path is already followed or waited for. Any other path drops
    // the old watch first, so a session never holds two.
    if (const auto it = m_sessions.constFind(sessionID);
        it != m_sessions.cend() && it->reader->path() == path)
        return true;
    unfollow(sessionID);

    // For "/a/b.jsonl" slash is 2: folder "/a", name "b.jsonl". A relative path, one with no slash
    // (-1), one whose only slash is the first character ("/x") or one ending in a slash fails the
    // check below before anything is watched.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    Followed followed;
    followed.directory = path.left(slash);
    followed.name = QFile::encodeName(path.mid(slash + 1));
    followed.reader = std::make_shared<AppendedLineReader>(path, m_maxLineBytes);
    const Result<void> placed =
        slash > 0 && slash + 1 < path.size() && path.startsWith(QLatin1Char('/'))
            ? place(sessionID, followed)
            : Result<void>(Error{Error::invalidData, QStringLiteral("not a file path: ") + path});
    // On failure the session stays unfollowed: its old path, if any, was already dropped above.
    if (!placed) {
        qCWarning(transcriptLog).noquote()
            << "transcript of session" << sessionID << "not followed:" << placed.error().description;
        return false;
    }
    m_sessions.insert(sessionID, std::move(followed));
    return true;
}

Result<void> ClaudeTranscriptFollower::place(const QString& sessionID, Followed& followed) {
    // Dropping the old watch first lets appeared() place a followed session again without leaving
    // stale watches or table entries behind.
    release(sessionID, followed);
    // Each watch is in place before the entry it waits for is looked for, so an entry that appears in between
    // is still heard of. One that appeared above while the watch went up makes the walk start again, a few
    // times at most.
    for (int attempt = 0; attempt < 4; ++attempt) {
        QString directory = followed.directory;
        QByteArray entry = followed.name;
        bool again = false;
        // Each missing folder (ENOENT) moves the watch one level up, awaiting that folder's name.
        // For /h/.claude/projects/p/s.jsonl: /h/.claude/projects/p, then /h/.claude/projects
        // awaiting "p", then /h/.claude awaiting "projects".
        for (int up = 0; up <= maxFoldersUp; ++up) {
            const Result<void> watched = m_directories.add(directory);
            if (!watched) {
                const qsizetype slash = directory.lastIndexOf(QLatin1Char('/'));
                // Any other error, a folder still missing at the highest level allowed, or a
                // folder directly under the root ends the walk with that error.
                if (watched.error().code != ENOENT || up == maxFoldersUp || slash <= 0)
                    return watched;
                entry = QFile::encodeName(directory.mid(slash + 1));
                directory = directory.left(slash);
                continue;
            }
            // The transcript's own folder is watched: the transcript is either read from here on
            // or awaited by name in this folder.
            if (up == 0) {
                // What appears after following began is all new: read from its beginning.
                const Result<void> started =
                    followed.reader->start(followed.waiting ? AppendedLineReader::StartAt::beginning
                                                            : AppendedLineReader::StartAt::end);
                if (started) {
                    followed.waiting = false;
                } else if (started.error().code == ENOENT) {
                    followed.waiting = true;
                } else {
                    // Nothing was recorded for this watch, so it is taken down before the error
                    // goes back.
                    m_directories.remove(directory);
                    return started;
                }
            } else if (QFileInfo::exists(directory + QLatin1Char('/') + QFile::decodeName(entry))) {
                m_directories.remove(directory);
                again = true;
                break;
            } else {
                // Still missing: the change event for this entry will call appeared().
                followed.waiting = true;
            }
            followed.watched = directory;
            followed.awaited = entry;
            // Recorded only once a watch is in place, so release() removes exactly what was added
            // here.
            m_sessionsByFile[fileKey(directory, entry)].insert(sessionID);
            m_sessionsByFolder[directory].insert(sessionID);
            return {};
        }
        if (!again)
            break;
    }
    // Four walks each found an entry appear under them.
    return Error{Error::other,
                 QStringLiteral("the folders on the way to it keep changing: ") + followed.reader->path()};
}

void ClaudeTranscriptFollower::release(const QString& sessionID, Followed& followed) {
    // Nothing watched: place() failed or never ran for this entry.
    if (followed.watched.isEmpty())
        return;
    const QString key = fileKey(followed.watched, followed.awaited);
    if (auto file = m_sessionsByFile.find(key); file != m_sessionsByFile.end()) {
        file->remove(sessionID);
        if (file->isEmpty())
            m_sessionsByFile.erase(file);
    }
    if (auto folder = m_sessionsByFolder.find(followed.watched); folder != m_sessionsByFolder.end()) {
        folder->remove(sessionID);
        if (folder->isEmpty())
            m_sessionsByFolder.erase(folder);
    }
    m_directories.remove(followed.watched);
    followed.watched.clear();
    followed.awaited.clear();
}

void ClaudeTranscriptFollower::unfollow(const QString& sessionID) {
    const auto it = m_sessions.find(sessionID);
    if (it == m_sessions.end())
        return;
    release(sessionID, *it);
    m_sessions.erase(it);
}

void ClaudeTranscriptFollower::changed(const QString& directory, const QByteArray& name) {
    // An empty name: events were lost, so every file of the folder is read.
    const QSet<QString> sessions = name.isEmpty() ? m_sessionsByFolder.value(directory)
                                                  : m_sessionsByFile.value(fileKey(directory, name));
    // A session still waiting is placed again; a followed transcript has its new lines read.
    for (const QString& sessionID : sessions) {
        if (isWaitingFor(sessionID))
            appeared(sessionID);
        else
            read(sessionID);
    }
}

// The awaited entry changed. place() walks again from the transcript: it may find the transcript,
// which then starts at its beginning because waiting was set, or only a nearer folder to wait in.
void ClaudeTranscriptFollower::appeared(const QString& sessionID) {
    auto it = m_sessions.find(sessionID);
    if (it == m_sessions.end())
        return;
    // A failure here stops following the session for good; it is not waited for again.
    if (const Result<void> placed = place(sessionID, *it); !placed) {
        qCWarning(transcriptLog).noquote()
            << "transcript of session" << sessionID << "no longer followed:" << placed.error().description;
        unfollow(sessionID);
        return;
    }
    if (!it->waiting)
        read(sessionID); // what was written before the watch heard of it
}

void ClaudeTranscriptFollower::read(const QString& sessionID) {
    auto it = m_sessions.find(sessionID);
    if (it == m_sessions.end())
        return;
    // The line callback only sets flags, so the session's callbacks run after the reader is done
    // and m_sessions is no longer touched.
    bool sawLine = false;
    bool interrupted = false;
    const Result<AppendedLineReader::Progress> progress = it->reader->readAppended([&](QByteArrayView line) {
        sawLine = true;
        if (ClaudeTranscriptLine::classify(line) == ClaudeTranscriptLine::Kind::interrupted)
            interrupted = true;
    });
    if (!progress) {
        qCWarning(transcriptLog).noquote()
            << "transcript of session" << sessionID << "no longer followed:" << progress.error().description;
        unfollow(sessionID);
        return;
    }
    // readQueued keeps at most one follow-up read queued per session, however many reads stop
    // short.
    if (progress.value() == AppendedLineReader::Progress::moreWaiting && !it->readQueued) {
        // The rest comes in the next turn of the event loop, after whatever else is waiting.
        it->readQueued = true;
        QTimer::singleShot(0, this, [this, sessionID] {
            // Looked up again, as the session may have been unfollowed meanwhile; the flag is
            // cleared before reading so this read can queue the next one.
            if (auto again = m_sessions.find(sessionID); again != m_sessions.end()) {
                again->readQueued = false;
                read(sessionID);
            }
        });
    }
    // Callbacks last: they may unfollow this session.
    if (sawLine && m_callbacks.activity)
        m_callbacks.activity(sessionID);
    if (interrupted && m_callbacks.interrupted)
        m_callbacks.interrupted(sessionID);
}

} // namespace quorrel
