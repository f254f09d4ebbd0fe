// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <functional>
#include <memory>

namespace quorrel {

// The subscribers of one publisher (the session store, the pending-request registries). Every method runs on
// the publisher's thread. Each delivery is posted to the receiver's thread as its own queued call, so a
// subscriber sees every snapshot, in publication order, and a slow subscriber never holds up the publisher. A
// subscription ends when its receiver is destroyed or it is cancelled; snapshots still queued for a destroyed
// receiver are dropped by Qt together with the receiver.
template <typename Snapshot> class SubscriberList {
public:
    using Callback = std::function<void(const Snapshot&)>;

    explicit SubscriberList(QObject* owner) : m_owner(owner) {}
    SubscriberList(const SubscriberList&) = delete;
    SubscriberList& operator=(const SubscriberList&) = delete;

    ~SubscriberList() {
        for (const Entry& entry : std::as_const(m_entries))
            QObject::disconnect(entry.destroyedConnection);
    }

    // Registers and posts `current` as the first snapshot in the same turn, so no publication can come
    // between.
    QUuid subscribe(QObject* receiver, Callback callback, const Snapshot& current) {
        const QUuid id = QUuid::createUuid();
        Entry entry;
        entry.receiver = receiver;
        entry.callback = std::make_shared<const Callback>(std::move(callback));
        entry.destroyedConnection =
            QObject::connect(receiver, &QObject::destroyed, m_owner, [this, id] { cancel(id); });
        deliver(entry, current);
        m_entries.insert(id, std::move(entry));
        return id;
    }

    void cancel(const QUuid& id) {
        const auto it = m_entries.find(id);
        if (it == m_entries.end())
            return;
        QObject::disconnect(it->destroyedConnection);
        m_entries.erase(it);
    }

    void publish(const Snapshot& snapshot) const {
        for (const Entry& entry : m_entries)
            deliver(entry, snapshot);
    }

    qsizetype size() const { return m_entries.size(); }

private:
    struct Entry {
        QPointer<QObject> receiver;
        std::shared_ptr<const Callback>
            callback; // shared by every queued delivery instead of copied into each
        QMetaObject::Connection destroyedConnection;
    };

    static void deliver(const Entry& entry, const Snapshot& snapshot) {
        if (!entry.receiver)
            return;
        QMetaObject::invokeMethod(
            entry.receiver.data(), [callback = entry.callback, snapshot] { (*callback)(snapshot); },
            Qt::QueuedConnection);
    }

    QObject* m_owner;
    QHash<QUuid, Entry> m_entries;
};

} // namespace quorrel
