// SPDX-License-Identifier: MIT
#pragma once

#include "base/clock.h"
#include "model/agent_event.h"
#include "model/agent_session.h"
#include "model/agent_session_change.h"
#include "model/seen_event_ids.h"
#include "model/subscriber_list.h"

#include <QHash>
#include <QObject>
#include <chrono>

namespace quorrel {

// The single owner of what Quorrel knows about agent sessions. It lives on the services thread and every
// method must be called there; other threads reach it through QMetaObject::invokeMethod. Folds events into
// sessions, drops repeated and out-of-date events, removes ended sessions, and after every change hands a
// snapshot sorted newest first to its snapshot subscribers and the changed session, before and after, to its
// change subscribers.
class AgentSessionStore : public QObject {
    Q_OBJECT
public:
    using Snapshot = QList<AgentSession>;
    using SnapshotCallback = std::function<void(const Snapshot&)>;
    using ChangeCallback = std::function<void(const AgentSessionChanges&)>;

    static constexpr qsizetype seenPruneThreshold = 2048;

    explicit AgentSessionStore(Clock clock = systemNow,
                               std::chrono::seconds seenRetention = std::chrono::hours(1),
                               QObject* parent = nullptr);

    Snapshot snapshot() const;
    // The session with that key (see sessionKey()), or null; valid until the store next changes.
    const AgentSession* find(const QString& key) const {
        const auto it = m_sessions.constFind(key);
        return it == m_sessions.cend() ? nullptr : &*it;
    }
    QDateTime now() const { return m_clock(); } // the store's clock, for events it should not find stale

    // `callback` runs on `receiver`'s thread: first with the current snapshot, then after changes as
    // `delivery` says. Each snapshot copies every session: what follows every change belongs with
    // subscribeChanges().
    QUuid subscribe(QObject* receiver, SnapshotCallback callback, SnapshotDelivery delivery);
    // `callback` runs on `receiver`'s thread: first with every current session as new, then once per change,
    // in order, with the one session it changed.
    QUuid subscribeChanges(QObject* receiver, ChangeCallback callback);
    // Ends either kind of subscription.
    void unsubscribe(const QUuid& subscriptionID);

    void apply(const AgentEvent& event);

    // Removes an answered question; the session then needs input while questions remain, else it is working.
    void answer(const QString& questionID, AgentKind agent, const QString& sessionID,
                const Origin& origin = Origin::thisMachine());

    // A working session silent since `since` is marked quiet (see AgentSession::quietSince); any event, or
    // clearQuiet(), makes it plain working again. Nothing happens for a session that is not working.
    void markQuiet(AgentKind agent, const QString& sessionID, const QDateTime& since);
    void clearQuiet(AgentKind agent, const QString& sessionID);

    // The connection that reported this session is gone since `since` (see AgentSession::disconnectedSince);
    // any event for it clears the mark. Nothing happens for an unknown session.
    void markDisconnected(AgentKind agent, const QString& sessionID, const QDateTime& since,
                          const Origin& origin = Origin::thisMachine());
    // The same for every session from `origin` (a remote host whose link went down).
    void markDisconnected(const Origin& origin, const QDateTime& since);

    // A session known from before Quorrel restarted, in its last known state, marked restored at `restoredAt`
    // (see AgentSession::restoredAt) until its next event. Its questions are not taken: the requests that
    // asked them were answered by their agents' terminals once the connection to Quorrel was gone. False,
    // with nothing changed, when the session is known already (an event came first) or `session` has no id.
    bool restore(AgentSession session, const QDateTime& restoredAt);

    qsizetype seenEventCount() const { return m_seen.size(); }
    qsizetype subscriberCount() const { return m_subscribers.size() + m_changeSubscribers.size(); }

private:
    // `before` is the changed session as it was (absent when new); its present state is looked up.
    void publish(const QString& key, std::optional<AgentSession> before);
    AgentSessionChanges everySessionAsNew() const;
    void pruneSeen();

    Clock m_clock;
    std::chrono::seconds m_seenRetention;
    // Size above which the next event prunes `m_seen`. It starts at the threshold and doubles past what a
    // prune kept, so a burst of more than 2048 ids younger than the retention time is not rescanned on every
    // event.
    qsizetype m_nextPruneAbove = seenPruneThreshold;
    QHash<QString, AgentSession> m_sessions;
    SeenEventIDs m_seen;
    SubscriberList<Snapshot> m_subscribers;
    SubscriberList<AgentSessionChanges> m_changeSubscribers;
};

} // namespace quorrel
