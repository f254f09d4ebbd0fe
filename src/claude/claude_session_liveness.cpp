// SPDX-License-Identifier: MIT
#include "claude/claude_session_liveness.h"

#include "claude/claude_pending_request_registry.h"
#include "claude/claude_session_withdrawal.h"
#include "model/agent_session_store.h"
#include "model/process_watching.h"

#include <QLoggingCategory>

namespace quorrel {

namespace {

// Category for warnings about reading or writing the live sessions file.
Q_LOGGING_CATEGORY(livenessLog, "quorrel.liveness")

const QString claudePrefix = sessionKey(AgentKind::claudeCode, QString());

// Transcripts are followed only while the agent works or waits for input. In other states they are
// unfollowed in settle.
bool followsTranscript(AgentSessionState state) {
    return state == AgentSessionState::working || state == AgentSessionState::needsInput;
}

} // namespace

// Wires the transcript follower and the silence tracker back to this object by session id. It
// registers for process exits when processes are given, and sets up a single-shot timer that
// batches file writes.
ClaudeSessionLiveness::ClaudeSessionLiveness(AgentSessionStore* store, ClaudePendingRequestRegistry* registry,
                                             ProcessWatching* processes, std::chrono::milliseconds silence,
                                             Clock clock, QObject* parent)
    : QObject(parent), m_store(store), m_registry(registry), m_processes(processes),
      m_clock(std::move(clock)), m_follower({[this](const QString& id) { transcriptActivity(id); },
                                             [this](const QString& id) { transcriptInterrupted(id); }},
                                            AppendedLineReader::defaultMaxLineBytes, this),
      m_silence(
          silence, [this](const QString& id) { fellSilent(id); }, this),
      m_liveSessionsWrite(this) {
    if (m_processes)
        m_processes->setExitedCallback([this](qint32 pid) { processExited(pid); });
    m_liveSessionsWrite.setSingleShot(true);
    connect(&m_liveSessionsWrite, &QTimer::timeout, this, &ClaudeSessionLiveness::flushLiveSessions);
}

// Writes out any pending change at destruction, so changes made within the last write delay are
// not lost.
ClaudeSessionLiveness::~ClaudeSessionLiveness() {
    if (m_liveSessionsWrite.isActive())
        flushLiveSessions();
}

// Until start is called, store changes are not reconciled, so sessions are only known through
// noteHook and restoring.
void ClaudeSessionLiveness::start() {
    if (m_store)
        m_store->subscribeChanges(this, [this](const AgentSessionChanges& changes) { reconcile(changes); });
}

// Runs before the hook's event reaches the store, so a session may exist here before the store has
// it. A new transcript path clears an earlier refusal so that the new path is tried.
void ClaudeSessionLiveness::noteHook(const ClaudeHookSighting& sighting) {
    Known& known = m_sessions[sighting.sessionID];
    if (sighting.pid && sighting.pid != known.pid) {
        setPid(sighting.sessionID, known, sighting.pid);
        liveSessionsChanged();
    }
    if (!sighting.transcriptPath.isEmpty() && sighting.transcriptPath != known.transcriptPath) {
        known.transcriptPath = sighting.transcriptPath;
        known.transcriptRefused = false;
        liveSessionsChanged();
    }
    known.lastSign = m_clock();
    known.quiet = false; // the event about to be applied clears it in the store
    // Silence is only nudged for a session already tracked. Starting to track is left to settle,
    // once the store says the session works.
    if (m_silence.contains(sighting.sessionID))
        m_silence.noteActivity(sighting.sessionID);
}

// Only Claude Code sessions with the expected key prefix are handled, with the prefix stripped to
// get the id. A file rewrite is scheduled for a new session or a change of state, cwd or title,
// but not for a change of updatedAt alone.
void ClaudeSessionLiveness::reconcile(const AgentSessionChanges& changes) {
    for (const AgentSessionChange& change : changes) {
        const AgentSession& any = change.after ? *change.after : *change.before;
        if (any.agent != AgentKind::claudeCode || !change.id.startsWith(claudePrefix))
            continue;
        const QString sessionID = change.id.mid(claudePrefix.size());
        if (!change.after) {
            // A session known only from a hook whose event the store has not applied yet stays.
            const auto it = m_sessions.constFind(sessionID);
            if (it != m_sessions.cend() && it->seenInStore)
                forget(sessionID);
            continue;
        }
        Known& known = m_sessions[sessionID];
        known.seenInStore = true;
        known.state = change.after->state;
        known.quiet = change.after->quietSince.isValid();
        known.cwd = change.after->cwd;
        known.title = change.after->title;
        known.updatedAt = change.after->updatedAt;
        const AgentSession* before = change.before ? &*change.before : nullptr;
        if (!before || before->state != change.after->state || before->cwd != change.after->cwd ||
            before->title != change.after->title)
            liveSessionsChanged();
        settle(sessionID, known);
    }
    if (m_processes)
        m_processes->recheck();
}

// A follow that fails is marked refused and is not retried until noteHook sees a different path.
// Silence is tracked only while working, and a session already marked quiet is not started again.
void ClaudeSessionLiveness::settle(const QString& sessionID, Known& known) {
    if (followsTranscript(known.state) && !known.transcriptPath.isEmpty() && !known.transcriptRefused) {
        if (!m_follower.follow(sessionID, known.transcriptPath))
            known.transcriptRefused = true;
    } else if (!followsTranscript(known.state)) {
        m_follower.unfollow(sessionID);
    }
    if (known.state != AgentSessionState::working)
        m_silence.remove(sessionID);
    else if (!known.quiet && !m_silence.contains(sessionID))
        m_silence.noteActivity(sessionID);
}

// m_sessionsByPid holds the sessions sharing each pid. A pid is watched when its first session
// arrives and unwatched when its last one leaves. Cached start ticks are reset because they
// belonged to the old pid.
void ClaudeSessionLiveness::setPid(const QString& sessionID, Known& known, std::optional<qint32> pid) {
    if (known.pid == pid)
        return;
    known.startTicks.reset();
    if (known.pid) {
        auto owned = m_sessionsByPid.find(*known.pid);
        if (owned != m_sessionsByPid.end()) {
            owned->remove(sessionID);
            if (owned->isEmpty()) {
                m_sessionsByPid.erase(owned);
                if (m_processes)
                    m_processes->unwatch(*known.pid);
            }
        }
    }
    known.pid = pid;
    if (pid) {
        QSet<QString>& owned = m_sessionsByPid[*pid];
        owned.insert(sessionID);
        if (owned.size() == 1 && m_processes)
            m_processes->watch(*pid);
    }
}

// Unknown ids do nothing. Clearing the pid first keeps the pid map and the process watching
// consistent before the entry is erased.
void ClaudeSessionLiveness::forget(const QString& sessionID) {
    const auto it = m_sessions.find(sessionID);
    if (it == m_sessions.end())
        return;
    setPid(sessionID, *it, std::nullopt);
    m_follower.unfollow(sessionID);
    m_silence.remove(sessionID);
    m_sessions.erase(it);
    liveSessionsChanged();
}

void ClaudeSessionLiveness::processExited(qint32 pid) {
    // The pid's set is taken out of the map and each session's pid is cleared first, so forget's
    // setPid returns early and does not unwatch a pid that has already exited.
    const QSet<QString> owned = m_sessionsByPid.take(pid);
    for (const QString& sessionID : owned) {
        if (auto it = m_sessions.find(sessionID); it != m_sessions.end())
            it->pid.reset(); // already unwatched
        forget(sessionID);
        if (m_store && m_registry)
            withdrawClaudeSession(*m_store, *m_registry, sessionID, AgentEventKind::sessionEnded);
    }
}

// Any transcript growth counts as a sign of life. It lifts the quiet mark both here and in the
// store, and restarts the silence count only while the session is working.
void ClaudeSessionLiveness::transcriptActivity(const QString& sessionID) {
    const auto it = m_sessions.find(sessionID);
    if (it == m_sessions.end())
        return;
    it->lastSign = m_clock();
    if (it->state == AgentSessionState::working)
        m_silence.noteActivity(sessionID);
    if (it->quiet) {
        it->quiet = false;
        if (m_store)
            m_store->clearQuiet(AgentKind::claudeCode, sessionID);
    }
}

// The state is set to idle here right away, so later transcript or silence callbacks treat the
// session as no longer working before the store catches up.
void ClaudeSessionLiveness::transcriptInterrupted(const QString& sessionID) {
    const auto it = m_sessions.find(sessionID);
    if (it == m_sessions.end())
        return;
    it->state = AgentSessionState::idle;
    m_follower.unfollow(sessionID);
    m_silence.remove(sessionID);
    if (m_store && m_registry)
        withdrawClaudeSession(*m_store, *m_registry, sessionID, AgentEventKind::workStopped);
}

// The quiet time starts at the last sign of life. Without one, it starts at now minus the silence
// length; for example, with a 60 s silence the session was quiet since 60 s ago.
void ClaudeSessionLiveness::fellSilent(const QString& sessionID) {
    const auto it = m_sessions.find(sessionID);
    if (it == m_sessions.end() || it->state != AgentSessionState::working)
        return;
    it->quiet = true;
    const QDateTime since =
        it->lastSign.isValid() ? it->lastSign : m_clock().addMSecs(-m_silence.silence().count());
    if (m_store)
        m_store->markQuiet(AgentKind::claudeCode, sessionID, since);
    // Where exits cannot be waited for, a long silence is a good moment to look.
    if (m_processes)
        m_processes->recheck();
}

} // namespace quorrel

namespace quorrel {

// The file and the delay must be set before restoring. The write scheduled afterwards drops from
// the file the entries that were not restored.
void ClaudeSessionLiveness::keepLiveSessionsIn(ClaudeLiveSessionsFile file,
                                               std::chrono::milliseconds writeDelay) {
    m_liveSessionsFile = std::move(file);
    m_liveSessionsWrite.setInterval(writeDelay);
    restoreLiveSessions();
    // What was not restored leaves the file.
    liveSessionsChanged();
}

// Restoring needs both the store and process start times. A file that cannot be read is logged and
// skipped, so the session list simply starts empty.
void ClaudeSessionLiveness::restoreLiveSessions() {
    if (!m_store || !m_processes)
        return;
    const Result<QList<ClaudeLiveSessionsFile::Entry>> entries = m_liveSessionsFile->read();
    if (!entries) {
        qCWarning(livenessLog).noquote()
            << "sessions from before the restart not shown:" << entries.error().description;
        return;
    }
    const QDateTime restart = m_clock();
    for (const ClaudeLiveSessionsFile::Entry& entry : entries.value()) {
        if (m_sessions.contains(entry.sessionID))
            continue;
        // Another process may have been given the pid since: only the same start time is the same agent.
        const std::optional<quint64> ticks = m_processes->startTicks(entry.pid);
        // If the process is gone, or the start ticks differ, the entry is skipped.
        if (!ticks || *ticks != entry.startTicks)
            continue;
        AgentSession session;
        session.id = sessionKey(AgentKind::claudeCode, entry.sessionID);
        session.agent = AgentKind::claudeCode;
        session.state = entry.state;
        session.cwd = entry.cwd;
        session.title = entry.title;
        session.pid = entry.pid;
        session.updatedAt = entry.updatedAt;
        Known& known = m_sessions[entry.sessionID];
        known.transcriptPath = entry.transcriptPath;
        // setPid resets startTicks, so the stored ticks are assigned only after it.
        setPid(entry.sessionID, known, entry.pid);
        known.startTicks = entry.startTicks;
        known.lastSign = restart;
        known.seenInStore = true;
        known.state = entry.state;
        known.cwd = entry.cwd;
        known.title = entry.title;
        known.updatedAt = entry.updatedAt;
        // If the store declines the restored session, the entry made here is dropped again,
        // together with its pid watch.
        if (!m_store->restore(session, restart))
            forget(entry.sessionID);
    }
}

// The timer is started only when it is not already running. A write therefore happens one delay
// after the first change of a burst, not after the last one.
void ClaudeSessionLiveness::liveSessionsChanged() {
    if (m_liveSessionsFile && !m_liveSessionsWrite.isActive())
        m_liveSessionsWrite.start();
}

void ClaudeSessionLiveness::flushLiveSessions() {
    m_liveSessionsWrite.stop();
    if (!m_liveSessionsFile)
        return;
    QList<ClaudeLiveSessionsFile::Entry> entries;
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        Known& known = *it;
        // Only sessions the store has seen, with a pid and not ended, are written down.
        if (!known.seenInStore || !known.pid || known.state == AgentSessionState::ended)
            continue;
        // Start ticks are looked up lazily and cached in Known. A session whose ticks cannot be
        // found is left out, because read-back could not tell it from a later process with the
        // same pid.
        if (!known.startTicks && m_processes)
            known.startTicks = m_processes->startTicks(*known.pid);
        if (!known.startTicks)
            continue; // cannot be told from a later process of the same pid
        entries.append({it.key(), known.state, known.cwd, known.title, *known.pid, *known.startTicks,
                        known.updatedAt, known.transcriptPath});
    }
    // A failed write is only logged. The next change schedules another attempt.
    if (const Result<void> written = m_liveSessionsFile->write(entries); !written)
        qCWarning(livenessLog).noquote() << "live sessions not written down:" << written.error().description;
}

} // namespace quorrel
