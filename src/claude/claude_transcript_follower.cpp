// SPDX-License-Identifier: MIT
#include "claude/claude_transcript_follower.h"

#include "claude/claude_transcript_line.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTimer>

namespace quorrel {

namespace {

Q_LOGGING_CATEGORY(transcriptLog, "quorrel.transcript")

} // namespace

ClaudeTranscriptFollower::ClaudeTranscriptFollower(Callbacks callbacks, qsizetype maxLineBytes,
                                                   QObject* parent)
    : QObject(parent), m_callbacks(std::move(callbacks)), m_maxLineBytes(maxLineBytes),
      m_directories([this](const QString& directory, const QByteArray& name) { changed(directory, name); },
                    this) {}

ClaudeTranscriptFollower::~ClaudeTranscriptFollower() = default;

QString ClaudeTranscriptFollower::fileKey(const QString& directory, const QByteArray& name) {
    return directory + QLatin1Char('/') + QFile::decodeName(name);
}

bool ClaudeTranscriptFollower::follow(const QString& sessionID, const QString& path) {
    if (const auto it = m_sessions.constFind(sessionID);
        it != m_sessions.cend() && it->reader->path() == path)
        return true;
    unfollow(sessionID);

    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    auto reader = std::make_shared<AppendedLineReader>(path, m_maxLineBytes);
    Result<void> started =
        slash > 0 && slash + 1 < path.size()
            ? reader->start()
            : Result<void>(Error{Error::invalidData, QStringLiteral("not a file path: ") + path});
    const QString directory = path.left(slash);
    if (started) {
        started = m_directories.add(directory);
    }
    if (!started) {
        qCWarning(transcriptLog).noquote()
            << "transcript of session" << sessionID << "not followed:" << started.error().description;
        return false;
    }
    Followed followed;
    followed.directory = directory;
    followed.name = QFile::encodeName(path.mid(slash + 1));
    followed.reader = std::move(reader);
    m_sessionsByFile[fileKey(directory, followed.name)].insert(sessionID);
    m_sessionsByFolder[directory].insert(sessionID);
    m_sessions.insert(sessionID, std::move(followed));
    return true;
}

void ClaudeTranscriptFollower::unfollow(const QString& sessionID) {
    const auto it = m_sessions.find(sessionID);
    if (it == m_sessions.end())
        return;
    const QString key = fileKey(it->directory, it->name);
    if (auto file = m_sessionsByFile.find(key); file != m_sessionsByFile.end()) {
        file->remove(sessionID);
        if (file->isEmpty())
            m_sessionsByFile.erase(file);
    }
    if (auto folder = m_sessionsByFolder.find(it->directory); folder != m_sessionsByFolder.end()) {
        folder->remove(sessionID);
        if (folder->isEmpty())
            m_sessionsByFolder.erase(folder);
    }
    m_directories.remove(it->directory);
    m_sessions.erase(it);
}

void ClaudeTranscriptFollower::changed(const QString& directory, const QByteArray& name) {
    // An empty name: events were lost, so every file of the folder is read.
    const QSet<QString> sessions = name.isEmpty() ? m_sessionsByFolder.value(directory)
                                                  : m_sessionsByFile.value(fileKey(directory, name));
    for (const QString& sessionID : sessions)
        read(sessionID);
}

void ClaudeTranscriptFollower::read(const QString& sessionID) {
    auto it = m_sessions.find(sessionID);
    if (it == m_sessions.end())
        return;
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
    if (progress.value() == AppendedLineReader::Progress::moreWaiting && !it->readQueued) {
        // The rest comes in the next turn of the event loop, after whatever else is waiting.
        it->readQueued = true;
        QTimer::singleShot(0, this, [this, sessionID] {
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
