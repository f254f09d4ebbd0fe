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

SeenEventIDs::Slot SeenEventIDs::slotFor(const QUuid& id) {
    Slot slot;
    slot.high = (quint64(id.data1) << 32) | (quint64(id.data2) << 16) | quint64(id.data3);
    std::memcpy(&slot.low, id.data4, sizeof slot.low);
    return slot;
}

quint32 SeenEventIDs::secondsRoundedUp(const QDateTime& time) {
    const qint64 msecs = time.toMSecsSinceEpoch();
    if (msecs <= 0)
        return 0;
    const qint64 seconds = msecs / 1000 + (msecs % 1000 != 0 ? 1 : 0);
    return quint32(std::min<qint64>(seconds, std::numeric_limits<quint32>::max()));
}

size_t SeenEventIDs::indexFor(const Slot& slot) const {
    // Ids come from outside; a seeded hash keeps chosen ids from piling up in one run of the table.
    const size_t hash = qHash(slot.high, qHash(slot.low, m_seed));
    return hash & (m_ids.size() - 1);
}

bool SeenEventIDs::contains(const QUuid& id) const {
    const Slot slot = slotFor(id);
    if (slot.empty())
        return m_nilSeenAt.has_value();
    if (m_ids.empty())
        return false;
    const size_t mask = m_ids.size() - 1;
    for (size_t index = indexFor(slot);; index = (index + 1) & mask) {
        if (m_ids[index].empty())
            return false;
        if (m_ids[index] == slot)
            return true;
    }
}

bool SeenEventIDs::insert(const QUuid& id, const QDateTime& seenAt) {
    const Slot slot = slotFor(id);
    if (slot.empty()) {
        if (m_nilSeenAt)
            return false;
        m_nilSeenAt = secondsRoundedUp(seenAt);
        return true;
    }
    if (size_t(m_count + 1) * 8 > m_ids.size() * 7) {
        if (contains(id))
            return false;
        rebuild(capacityFor(m_count + 1));
    }
    // One probe run both looks for the id and finds the free slot it goes into.
    const size_t mask = m_ids.size() - 1;
    size_t index = indexFor(slot);
    for (; !m_ids[index].empty(); index = (index + 1) & mask) {
        if (m_ids[index] == slot)
            return false;
    }
    m_ids[index] = slot;
    m_seconds[index] = secondsRoundedUp(seenAt);
    ++m_count;
    return true;
}

void SeenEventIDs::place(const Slot& slot, quint32 seconds) {
    const size_t mask = m_ids.size() - 1;
    size_t index = indexFor(slot);
    while (!m_ids[index].empty())
        index = (index + 1) & mask;
    m_ids[index] = slot;
    m_seconds[index] = seconds;
}

void SeenEventIDs::removeNotAfter(const QDateTime& cutoff) {
    const qint64 cutoffMsecs = cutoff.toMSecsSinceEpoch();
    const auto forgotten = [cutoffMsecs](quint32 seconds) { return qint64(seconds) * 1000 <= cutoffMsecs; };
    if (m_nilSeenAt && forgotten(*m_nilSeenAt))
        m_nilSeenAt.reset();
    qsizetype kept = 0;
    for (size_t index = 0; index < m_ids.size(); ++index) {
        if (m_ids[index].empty())
            continue;
        if (forgotten(m_seconds[index]))
            m_ids[index] = Slot();
        else
            ++kept;
    }
    m_count = kept;
    // Emptied slots would break the probe runs of the ids behind them: every survivor is placed anew.
    rebuild(capacityFor(kept));
}

void SeenEventIDs::rebuild(size_t capacity) {
    std::vector<Slot> ids(capacity);
    std::vector<quint32> seconds(capacity);
    std::swap(ids, m_ids);
    std::swap(seconds, m_seconds);
    for (size_t index = 0; index < ids.size(); ++index) {
        if (!ids[index].empty())
            place(ids[index], seconds[index]);
    }
}

} // namespace quorrel
