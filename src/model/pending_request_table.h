// SPDX-License-Identifier: MIT
#pragma once

#include "base/one_shot_timers.h"
#include "model/pending_request_outcome.h"
#include "model/subscriber_list.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorrel {

// The requests of one agent that wait for the user, at most one per key, with what answers each. Every
// registration's reply runs exactly once, with the first ending that reaches it: answered, cancelled, timed
// out, replaced by a registration under the same key, withdrawn, or shut down (shutdown() or the table's
// destruction, so that no agent is left waiting). A reply runs after its entry has left the table, so it may
// call back in. After every change the waiting requests, in the order they were registered (a replacement
// counts as a new registration), go to the subscribers: whoever shows them can put a newcomer after the
// others instead of between them.
//
// Belongs to `owner` (the agent's registry), whose thread it lives on: every method must be called there, and
// replies and timeouts run there. Timeouts come from `timers` (Qt's own unless given).
template <typename Request> class PendingRequestTable {
public:
    using Snapshot = QList<Request>;
    using SnapshotCallback = std::function<void(const Snapshot&)>;
    using Reply = std::function<void(const Request& request, const PendingRequestOutcome& outcome)>;

    explicit PendingRequestTable(QObject* owner, OneShotTimers* timers = nullptr)
        : m_owner(owner), m_timers(timers ? timers : &qtTimers()),
          m_subscribers(owner, [this] { return pendingRequests(); }) {}
    PendingRequestTable(const PendingRequestTable&) = delete;
    PendingRequestTable& operator=(const PendingRequestTable&) = delete;

    // Replies registered while the waiting ones are answered are answered too.
    ~PendingRequestTable() {
        while (!m_entries.isEmpty())
            endAll(PendingRequestEnding::shutDown);
    }

    // A request already waiting under `key` ends as `replaced`, after the new one has taken its place, so
    // that its reply (even one registering again) sees a consistent table. One publication covers both
    // changes.
    void registerAndWait(const QString& key, Request request, std::chrono::milliseconds timeout,
                         Reply reply) {
        assertThread();
        std::optional<Entry> replaced = take(key);
        const quint64 generation = ++m_lastGeneration;
        std::shared_ptr<OneShotTimers::Timer> timer =
            m_timers->start(m_owner, timeout, [this, key, generation] {
                // Only the timer of the entry now waiting may end it, never one left over from a replaced
                // entry.
                const auto it = m_entries.constFind(key);
                if (it != m_entries.cend() && it->generation == generation)
                    end(key, PendingRequestOutcome{PendingRequestEnding::timedOut, std::nullopt});
            });
        m_entries.insert(key, Entry{std::move(request), std::move(reply), std::move(timer), generation});
        if (replaced)
            call(*replaced, PendingRequestOutcome{PendingRequestEnding::replaced, std::nullopt});
        publish();
    }

    // Ends the request waiting under `key` with `outcome` and returns it; nothing happens (and nothing is
    // published) when none waits.
    std::optional<Request> end(const QString& key, const PendingRequestOutcome& outcome) {
        assertThread();
        std::optional<Entry> entry = take(key);
        if (!entry)
            return std::nullopt;
        call(*entry, outcome);
        publish();
        return std::move(entry->request);
    }

    // Ends every waiting request that `matches` with `ending`, and returns them in the order they were
    // registered. All leave the table before the first reply runs; one publication covers them, none when
    // nothing matched.
    QList<Request> endWhere(const std::function<bool(const Request&)>& matches, PendingRequestEnding ending) {
        assertThread();
        QList<Entry> taken;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (matches(it->request)) {
                disarm(*it);
                taken.append(std::move(*it));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        inArrivalOrder(taken);
        QList<Request> requests;
        requests.reserve(taken.size());
        for (Entry& entry : taken) {
            call(entry, PendingRequestOutcome{ending, std::nullopt});
            requests.append(std::move(entry.request));
        }
        if (!requests.isEmpty())
            publish();
        return requests;
    }

    // Ends every waiting request as `shutDown` and publishes once, even when nothing waited. Registrations
    // made afterwards (also from those replies) are taken as usual.
    void shutdown() {
        assertThread();
        endAll(PendingRequestEnding::shutDown);
        publish();
    }

    // Forgets every waiting request without calling its reply.
    void abandon() {
        assertThread();
        for (Entry& entry : m_entries)
            disarm(entry);
        m_entries.clear();
    }

    bool contains(const QString& key) const { return m_entries.contains(key); }
    // The request waiting under `key`, or null; valid until the table next changes.
    const Request* find(const QString& key) const {
        const auto it = m_entries.constFind(key);
        return it == m_entries.cend() ? nullptr : &it->request;
    }
    qsizetype size() const { return m_entries.size(); }

    // In the order they were registered.
    Snapshot pendingRequests() const {
        QList<const Entry*> entries;
        entries.reserve(m_entries.size());
        for (const Entry& entry : m_entries)
            entries.append(&entry);
        std::sort(entries.begin(), entries.end(),
                  [](const Entry* a, const Entry* b) { return a->generation < b->generation; });
        Snapshot requests;
        requests.reserve(entries.size());
        for (const Entry* entry : std::as_const(entries))
            requests.append(entry->request);
        return requests;
    }

    // `callback` runs on `receiver`'s thread: first with the current list, then as `delivery` says. Ends
    // when `receiver` is destroyed or on unsubscribe().
    QUuid subscribe(QObject* receiver, SnapshotCallback callback, SnapshotDelivery delivery) {
        assertThread();
        return m_subscribers.subscribe(receiver, std::move(callback), delivery);
    }
    void unsubscribe(const QUuid& subscriptionID) {
        assertThread();
        m_subscribers.cancel(subscriptionID);
    }
    qsizetype subscriberCount() const { return m_subscribers.size(); }

private:
    struct Entry {
        Request request;
        Reply reply;
        std::shared_ptr<OneShotTimers::Timer> timer; // shared only because the table's containers copy
        quint64 generation = 0;
    };

    static void inArrivalOrder(QList<Entry>& entries) {
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.generation < b.generation; });
    }

    static void disarm(Entry& entry) { entry.timer.reset(); }

    static void call(const Entry& entry, const PendingRequestOutcome& outcome) {
        if (entry.reply)
            entry.reply(entry.request, outcome);
    }

    std::optional<Entry> take(const QString& key) {
        const auto it = m_entries.find(key);
        if (it == m_entries.end())
            return std::nullopt;
        Entry entry = std::move(*it);
        m_entries.erase(it);
        disarm(entry);
        return entry;
    }

    // Only the requests waiting now; those registered by the replies stay.
    void endAll(PendingRequestEnding ending) {
        QList<Entry> taken;
        taken.reserve(m_entries.size());
        for (Entry& entry : m_entries) {
            disarm(entry);
            taken.append(std::move(entry));
        }
        m_entries.clear();
        inArrivalOrder(taken);
        for (const Entry& entry : std::as_const(taken))
            call(entry, PendingRequestOutcome{ending, std::nullopt});
    }

    void publish() { m_subscribers.publish(); }

    void assertThread() const { Q_ASSERT(QThread::currentThread() == m_owner->thread()); }

    QObject* m_owner;
    OneShotTimers* m_timers;
    QMap<QString, Entry> m_entries;
    quint64 m_lastGeneration = 0; // also the order of arrival
    SubscriberList<Snapshot> m_subscribers;
};

} // namespace quorrel
