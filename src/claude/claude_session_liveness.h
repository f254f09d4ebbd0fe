// SPDX-License-Identifier: MIT
#pragma once

#include "base/clock.h"
#include "claude/claude_hook_sighting.h"
#include "claude/claude_live_sessions_file.h"
#include "claude/claude_transcript_follower.h"
#include "model/agent_session.h"
#include "model/agent_session_change.h"
#include "model/silence_deadlines.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <chrono>
#include <optional>

namespace quorrel {

class AgentSessionStore;
class ClaudePendingRequestRegistry;
class ProcessWatching;

// Keeps Claude Code sessions true where no hook speaks. The agent's process is watched (its pid comes with
// every hook post): when it exits, every session it owned ends as on SessionEnd. While a session works or
// waits for an answer its transcript is followed: a line saying the user interrupted the turn makes it idle.
// A working session with neither a hook nor a transcript line for `silence` is marked quiet (the user may
// have cancelled before the model's first byte, which leaves no trace at all); its next sign of life clears
// that. Lives on the services thread with the store and the registry.
//
// Across a restart of Quorrel, the sessions with a known agent process are kept in a small file (see
// keepLiveSessionsIn()): those whose agent still runs come back in their last known state, marked as not
// heard from since the restart, and are followed as if they had never been away.
class ClaudeSessionLiveness : public QObject {
    Q_OBJECT
public:
    // Longer than the longest a single tool call may run without a line or a hook (Claude Code's Bash tool
    // stops waiting after 10 minutes at most), so that a long command does not look abandoned.
    static constexpr std::chrono::milliseconds defaultSilence = std::chrono::minutes(15);

    ClaudeSessionLiveness(AgentSessionStore* store, ClaudePendingRequestRegistry* registry,
                          ProcessWatching* processes, std::chrono::milliseconds silence = defaultSilence,
                          Clock clock = systemNow, QObject* parent = nullptr);

    // Follows the store's sessions from now on.
    void start();

    // A Claude Code hook post of the session reached the bridge, just before its event is applied.
    void noteHook(const ClaudeHookSighting& sighting);

    // Shows the sessions `file` holds whose agent still runs (the same pid, started at the same time) that
    // the store does not know yet, restored (AgentSession::restoredAt), and from now on keeps `file` up to
    // date with the sessions that have an agent process, at most `writeDelay` after a change (their state,
    // folder, title, process or transcript; not every event). Call after start(), before any hook arrives.
    void keepLiveSessionsIn(ClaudeLiveSessionsFile file,
                            std::chrono::milliseconds writeDelay = std::chrono::seconds(2));
    // Writes the file now when a change waits to be written (also done on destruction).
    void flushLiveSessions();
    ~ClaudeSessionLiveness() override;

    qsizetype followedCount() const { return m_follower.followedCount(); }
    qsizetype watchedFolderCount() const { return m_follower.watchedFolderCount(); }
    qsizetype watchedPidCount() const { return m_sessionsByPid.size(); }
    qsizetype trackedCount() const { return m_sessions.size(); }

private:
    struct Known {
        std::optional<qint32> pid;
        QString transcriptPath;
        bool transcriptRefused = false;
        bool seenInStore = false;
        bool quiet = false;
        AgentSessionState state = AgentSessionState::idle;
        QDateTime lastSign;
        // What the file of live sessions keeps.
        QString cwd;
        QString title;
        QDateTime updatedAt;
        std::optional<quint64> startTicks; // of `pid`, once known
    };

    void reconcile(const AgentSessionChanges& changes);
    void settle(const QString& sessionID, Known& known);
    void setPid(const QString& sessionID, Known& known, std::optional<qint32> pid);
    void forget(const QString& sessionID);
    void processExited(qint32 pid);
    void transcriptActivity(const QString& sessionID);
    void transcriptInterrupted(const QString& sessionID);
    void fellSilent(const QString& sessionID);
    void restoreLiveSessions();
    // The file of live sessions is written `m_writeDelay` from now, unless a write is already due.
    void liveSessionsChanged();

    QPointer<AgentSessionStore> m_store;
    QPointer<ClaudePendingRequestRegistry> m_registry;
    ProcessWatching* m_processes;
    Clock m_clock;
    ClaudeTranscriptFollower m_follower;
    SilenceDeadlines m_silence;
    QHash<QString, Known> m_sessions;
    QHash<qint32, QSet<QString>> m_sessionsByPid;
    std::optional<ClaudeLiveSessionsFile> m_liveSessionsFile;
    QTimer m_liveSessionsWrite;
};

} // namespace quorrel
