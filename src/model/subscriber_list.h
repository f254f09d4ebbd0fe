// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorrel {

// How a subscription receives a publisher's snapshots.
enum class SnapshotDelivery {
    // Each publication in its own queued call, in order: for whoever acts on every change.
    every,
    // At most one delivery on its way; publications made meanwhile are folded into one, the newest, which
    // follows as soon as the receiver has taken the one before. For displays: they show the latest state, and
    // a receiver that falls behind (a busy GUI thread, a blocked stdout) must neither queue a copy of
    // everything per event nor slow the publisher down. Intermediate states are skipped on purpose.
    newest,
};

// The subscribers of one publisher (the session store, the pending-request registries). Every method runs on
// the publisher's thread. Each delivery is posted to the receiver's thread as a queued call, so a slow
// subscriber never holds up the publisher. A subscription ends when its receiver is destroyed or it is
// cancelled; snapshots still queued for a destroyed receiver are dropped by Qt together with the receiver.
//
// `current` makes the publisher's present snapshot. publish() makes it at most once, and only when a
// subscriber takes it now, so that folded publications of a busy publisher cost nothing.
template <typename Snapshot> class SubscriberList {
public:
    using Callback = std::function<void(const Snapshot&)>;
    using Source = std::function<Snapshot()>;

    SubscriberList(QObject* owner, Source current)
        : m_owner(owner), m_current(std::move(current)), m_link(std::make_shared<Link>()) {
        m_link->owner = owner;
    }
    SubscriberList(const SubscriberList&) = delete;
    SubscriberList& operator=(const SubscriberList&) = delete;

    ~SubscriberList() {
        {
            const std::lock_guard<std::mutex> lock(m_link->mutex);
            m_link->owner = nullptr;
        }
        for (const Entry& entry : std::as_const(m_entries))
            QObject::disconnect(entry.destroyedConnection);
    }

    // Registers and posts the current snapshot as the first one in the same turn, so no publication can come
    // between.
    QUuid subscribe(QObject* receiver, Callback callback, SnapshotDelivery delivery) {
        const QUuid id = QUuid::createUuid();
        Entry entry;
        entry.receiver = receiver;
        entry.callback = std::make_shared<const Callback>(std::move(callback));
        entry.delivery = delivery;
        entry.destroyedConnection =
            QObject::connect(receiver, &QObject::destroyed, m_owner, [this, id] { cancel(id); });
        const auto it = m_entries.insert(id, std::move(entry));
        deliver(id, *it, m_current());
        return id;
    }

    void cancel(const QUuid& id) {
        const auto it = m_entries.find(id);
        if (it == m_entries.end())
            return;
        QObject::disconnect(it->destroyedConnection);
        m_entries.erase(it);
    }

    // Every subscriber gets the current snapshot (a `newest` one still holding a delivery gets it later).
    void publish() {
        std::optional<Snapshot> made;
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->delivery == SnapshotDelivery::newest && it->inFlight) {
                it->pending.reset();
                it->stale = true;
                continue;
            }
            if (!made)
                made = m_current();
            deliver(it.key(), *it, *made);
        }
    }

    // Every subscriber gets `snapshot` (a `newest` one still holding a delivery keeps only the latest).
    void publish(const Snapshot& snapshot) {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->delivery == SnapshotDelivery::newest && it->inFlight) {
                it->pending = snapshot;
                it->stale = false;
                continue;
            }
            deliver(it.key(), *it, snapshot);
        }
    }

    qsizetype size() const { return m_entries.size(); }

private:
    // Lets a receiver on another thread tell the publisher it has taken a delivery, also while the publisher
    // is being destroyed.
    struct Link {
        std::mutex mutex;
        QObject* owner = nullptr;
    };

    struct Entry {
        QPointer<QObject> receiver;
        std::shared_ptr<const Callback>
            callback; // shared by every queued delivery instead of copied into each
        QMetaObject::Connection destroyedConnection;
        SnapshotDelivery delivery = SnapshotDelivery::every;
        bool inFlight = false;           // `newest`: a delivery is on its way
        bool stale = false;              // `newest`: the current snapshot follows once it is taken
        std::optional<Snapshot> pending; // `newest`: this snapshot follows once it is taken
    };

    void deliver(const QUuid& id, Entry& entry, const Snapshot& snapshot) {
        if (!entry.receiver)
            return;
        if (entry.delivery == SnapshotDelivery::every) {
            QMetaObject::invokeMethod(
                entry.receiver.data(), [callback = entry.callback, snapshot] { (*callback)(snapshot); },
                Qt::QueuedConnection);
            return;
        }
        entry.inFlight = true;
        QMetaObject::invokeMethod(
            entry.receiver.data(),
            [this, callback = entry.callback, snapshot, id, link = m_link] {
                (*callback)(snapshot);
                const std::lock_guard<std::mutex> lock(link->mutex);
                if (link->owner)
                    QMetaObject::invokeMethod(
                        link->owner,
                        [this, id, link] {
                            // The list may have gone before its owner (reset while the owner stays).
                            if (alive(*link))
                                taken(id);
                        },
                        Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    static bool alive(Link& link) {
        const std::lock_guard<std::mutex> lock(link.mutex);
        return link.owner != nullptr;
    }

    // Runs on the publisher's thread.
    void taken(const QUuid& id) {
        const auto it = m_entries.find(id);
        if (it == m_entries.end())
            return;
        it->inFlight = false;
        if (std::optional<Snapshot> next = std::exchange(it->pending, std::nullopt))
            deliver(id, *it, *next);
        else if (std::exchange(it->stale, false))
            deliver(id, *it, m_current());
    }

    QObject* m_owner;
    Source m_current;
    std::shared_ptr<Link> m_link;
    QHash<QUuid, Entry> m_entries;
};

} // namespace quorrel
