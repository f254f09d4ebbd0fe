// SPDX-License-Identifier: MIT
#include "model/seen_event_ids.h"

#include <QHash>
#include <algorithm>
#include <cstring>
#include <limits>

namespace quorrel {

namespace {

constexpr size_t smallestCapacity = 64;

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

size_t SeenEventIDs::indexFor(const ID& id) const {
    // Ids come from outside; a seeded hash keeps chosen ids from piling up in one run of the table.
    const size_t hash = qHashBits(id.words, sizeof id.words, m_seed);
    return hash & (m_slots.size() - 1);
}

bool SeenEventIDs::contains(const QUuid& uuid) const {
    const ID id = idFor(uuid);
    if (id.empty())
        return m_nilSeenAt.has_value();
    if (m_slots.empty())
        return false;
    const size_t mask = m_slots.size() - 1;
    for (size_t index = indexFor(id);; index = (index + 1) & mask) {
        if (m_slots[index].id.empty())
            return false;
        if (m_slots[index].id == id)
            return true;
    }
}

bool SeenEventIDs::insert(const QUuid& uuid, const QDateTime& seenAt) {
    const ID id = idFor(uuid);
    if (id.empty()) {
        if (m_nilSeenAt)
            return false;
        m_nilSeenAt = secondsRoundedUp(seenAt);
        return true;
    }
    if (size_t(m_count + 1) * 8 > m_slots.size() * 7) {
        if (contains(uuid))
            return false;
        rebuild(capacityFor(m_count + 1));
    }
    // One probe run both looks for the id and finds the free slot it goes into.
    const size_t mask = m_slots.size() - 1;
    size_t index = indexFor(id);
    for (; !m_slots[index].id.empty(); index = (index + 1) & mask) {
        if (m_slots[index].id == id)
            return false;
    }
    m_slots[index] = Slot{id, secondsRoundedUp(seenAt)};
    ++m_count;
    return true;
}

void SeenEventIDs::removeNotAfter(const QDateTime& cutoff) {
    const qint64 cutoffMsecs = cutoff.toMSecsSinceEpoch();
    const auto forgotten = [cutoffMsecs](quint32 seconds) { return qint64(seconds) * 1000 <= cutoffMsecs; };
    if (m_nilSeenAt && forgotten(*m_nilSeenAt))
        m_nilSeenAt.reset();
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
    std::vector<Slot> old(capacity);
    std::swap(old, m_slots);
    const size_t mask = capacity - 1;
    for (const Slot& slot : old) {
        if (slot.id.empty())
            continue;
        size_t index = indexFor(slot.id);
        while (!m_slots[index].id.empty())
            index = (index + 1) & mask;
        m_slots[index] = slot;
    }
}

} // namespace quorrel
