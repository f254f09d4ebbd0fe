// SPDX-License-Identifier: MIT
#include "model/seen_event_ids.h"

#include <QHash>
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace quorrel {

namespace {

constexpr size_t smallestCapacity = 64;
// Slots of the old table moved with each insert. The new table has twice the slots, so the move is done long
// before the new one fills: at most an eighth as many inserts as the old table has slots.
constexpr size_t slotsMovedPerInsert = 8;

// The smallest power of two that holds `count` ids with the table at most 7/8 full.
size_t capacityFor(qsizetype count) {
    size_t capacity = smallestCapacity;
    while (size_t(count) * 8 > capacity * 7)
        capacity *= 2;
    return capacity;
}

} // namespace

SeenEventIDs::ID SeenEventIDs::idFor(const QUuid& uuid) {
    ID id;
    id.words[0] = uuid.data1;
    id.words[1] = (quint32(uuid.data2) << 16) | uuid.data3;
    std::memcpy(&id.words[2], uuid.data4, sizeof uuid.data4);
    return id;
}

quint32 SeenEventIDs::secondsRoundedUp(const QDateTime& time) {
    const qint64 msecs = time.toMSecsSinceEpoch();
    if (msecs <= 0)
        return 0;
    const qint64 seconds = msecs / 1000 + (msecs % 1000 != 0 ? 1 : 0);
    return quint32(std::min<qint64>(seconds, std::numeric_limits<quint32>::max()));
}

SeenEventIDs::Table::Table(size_t size)
    : m_data(static_cast<Slot*>(std::calloc(size, sizeof(Slot)))), m_size(size) {
    if (!m_data && size > 0)
        throw std::bad_alloc();
}

size_t SeenEventIDs::indexFor(const ID& id, size_t capacity) const {
    // Ids come from outside; a seeded hash keeps chosen ids from piling up in one run of the table.
    const size_t hash = qHashBits(id.words, sizeof id.words, m_seed);
    return hash & (capacity - 1);
}

bool SeenEventIDs::holds(const Table& table, const ID& id) const {
    if (table.empty())
        return false;
    const size_t mask = table.size() - 1;
    for (size_t index = indexFor(id, table.size());; index = (index + 1) & mask) {
        if (table[index].id.empty())
            return false;
        if (table[index].id == id)
            return true;
    }
}

bool SeenEventIDs::contains(const QUuid& uuid) const {
    const ID id = idFor(uuid);
    if (id.empty())
        return m_nilSeenAt.has_value();
    return holds(m_slots, id) || holds(m_moving, id);
}

bool SeenEventIDs::insert(const QUuid& uuid, const QDateTime& seenAt) {
    const ID id = idFor(uuid);
    if (id.empty()) {
        if (m_nilSeenAt)
            return false;
        m_nilSeenAt = secondsRoundedUp(seenAt);
        return true;
    }
    if (holds(m_moving, id))
        return false;
    if (size_t(m_count + 1) * 8 > m_slots.size() * 7) {
        if (holds(m_slots, id))
            return false;
        grow(capacityFor(m_count + 1));
    }
    // One probe run both looks for the id and finds the free slot it goes into.
    const size_t mask = m_slots.size() - 1;
    size_t index = indexFor(id, m_slots.size());
    for (; !m_slots[index].id.empty(); index = (index + 1) & mask) {
        if (m_slots[index].id == id)
            return false;
    }
    m_slots[index] = Slot{id, secondsRoundedUp(seenAt)};
    ++m_count;
    moveAside(slotsMovedPerInsert);
    return true;
}

void SeenEventIDs::grow(size_t capacity) {
    moveAside(0); // an earlier growth's move ends first
    m_moving = std::exchange(m_slots, Table(capacity));
    m_moved = 0;
}

void SeenEventIDs::moveAside(size_t slots) {
    const size_t end = slots == 0 ? m_moving.size() : std::min(m_moving.size(), m_moved + slots);
    for (; m_moved < end; ++m_moved) {
        if (!m_moving[m_moved].id.empty())
            place(m_moving[m_moved]);
    }
    if (m_moved == m_moving.size() && !m_moving.empty()) {
        m_moving = Table(); // handed back, not just emptied
        m_moved = 0;
    }
}

// Puts an id known to be absent from the current table into it.
void SeenEventIDs::place(const Slot& slot) {
    const size_t mask = m_slots.size() - 1;
    size_t index = indexFor(slot.id, m_slots.size());
    while (!m_slots[index].id.empty())
        index = (index + 1) & mask;
    m_slots[index] = slot;
}

void SeenEventIDs::removeNotAfter(const QDateTime& cutoff) {
    const qint64 cutoffMsecs = cutoff.toMSecsSinceEpoch();
    const auto forgotten = [cutoffMsecs](quint32 seconds) { return qint64(seconds) * 1000 <= cutoffMsecs; };
    if (m_nilSeenAt && forgotten(*m_nilSeenAt))
        m_nilSeenAt.reset();
    moveAside(0);
    qsizetype kept = 0;
    for (Slot& slot : m_slots) {
        if (slot.id.empty())
            continue;
        if (forgotten(slot.seconds))
            slot = Slot();
        else
            ++kept;
    }
    // With nothing forgotten the table is as it was and already fits; placing every id anew would stall the
    // store's thread for a time that grows with the table, on every prune of a burst younger than retention.
    if (kept == m_count)
        return;
    m_count = kept;
    // Emptied slots would break the probe runs of the ids behind them: every survivor is placed anew.
    rebuild(capacityFor(kept));
}

void SeenEventIDs::rebuild(size_t capacity) {
    const Table old = std::exchange(m_slots, Table(capacity));
    for (const Slot& slot : old) {
        if (!slot.id.empty())
            place(slot);
    }
}

} // namespace quorrel
