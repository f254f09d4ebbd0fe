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

constexpr qint64 msecsPerMinute = 60 * 1000;
// Times are kept up to the end of unsigned 32-bit seconds (2106); later ones count as that.
constexpr qint64 lastMinute = qint64(std::numeric_limits<quint32>::max()) / 60;
// Where a new base puts the time that needed it: half the range of an offset, so that times around it fit
// both ways and the next move of the base is weeks of later times away.
constexpr qint64 baseLead = qint64(std::numeric_limits<quint16>::max() / 2) + 1;

// The smallest power of two that holds `count` ids with the table at most 7/8 full.
size_t capacityFor(qsizetype count) {
    size_t capacity = smallestCapacity;
    while (size_t(count) * 8 > capacity * 7)
        capacity *= 2;
    return capacity;
}

} // namespace

SeenEventIDs::Table::Table(size_t size)
    : m_prints(static_cast<quint64*>(std::calloc(size, bytesPerSlot))), m_size(size) {
    if (!m_prints && size > 0)
        throw std::bad_alloc();
}

quint64 SeenEventIDs::fingerprint(const QUuid& id) const {
    // Ids come from outside; a keyed hash keeps chosen ids from piling up in one run of the table, or from
    // being made to share a fingerprint with another.
    quint32 words[4] = {id.data1, (quint32(id.data2) << 16) | id.data3, 0, 0};
    std::memcpy(&words[2], id.data4, sizeof id.data4);
    static_assert(sizeof(size_t) == sizeof(quint64), "fingerprints are 64-bit hashes");
    const quint64 print = qHashBits(words, sizeof words, m_seed);
    return print != 0 ? print : 1; // 0 marks an empty slot
}

qint64 SeenEventIDs::minuteRoundedUp(const QDateTime& time) {
    const qint64 msecs = time.toMSecsSinceEpoch();
    if (msecs <= 0)
        return 0;
    return std::min(msecs / msecsPerMinute + (msecs % msecsPerMinute != 0 ? 1 : 0), lastMinute);
}

bool SeenEventIDs::holds(const Table& table, quint64 print) {
    if (table.empty())
        return false;
    const size_t mask = table.size() - 1;
    for (size_t index = indexFor(print, table.size());; index = (index + 1) & mask) {
        if (table.print(index) == 0)
            return false;
        if (table.print(index) == print)
            return true;
    }
}

bool SeenEventIDs::contains(const QUuid& id) const {
    const quint64 print = fingerprint(id);
    return holds(m_slots, print) || holds(m_moving, print);
}

bool SeenEventIDs::insert(const QUuid& id, const QDateTime& seenAt) {
    // First, as it may move the base, which finishes a growth's move and rewrites every slot.
    const Offset offset = offsetFor(minuteRoundedUp(seenAt));
    const quint64 print = fingerprint(id);
    if (holds(m_moving, print))
        return false;
    if (size_t(m_count + 1) * 8 > m_slots.size() * 7) {
        if (holds(m_slots, print))
            return false;
        grow(capacityFor(m_count + 1));
    }
    // One probe run both looks for the id and finds the free slot it goes into.
    const size_t mask = m_slots.size() - 1;
    size_t index = indexFor(print, m_slots.size());
    for (; m_slots.print(index) != 0; index = (index + 1) & mask) {
        if (m_slots.print(index) == print)
            return false;
    }
    m_slots.print(index) = print;
    m_slots.offset(index) = offset;
    ++m_count;
    moveAside(slotsMovedPerInsert);
    return true;
}

SeenEventIDs::Offset SeenEventIDs::offsetFor(qint64 minute) {
    if (!m_based) {
        m_baseMinute = std::max<qint64>(0, minute - baseLead);
        m_based = true;
    }
    if (minute - m_baseMinute > std::numeric_limits<Offset>::max())
        rebase(minute);
    // A time before the base counts as the base: later than it is, so it is forgotten late, never early.
    return Offset(std::max<qint64>(0, minute - m_baseMinute));
}

// Moves the base so that `minute` fits. Times that then lie before the base become the base: later than they
// are. Each move goes at least half the range of an offset (weeks) and times end in 2106, so over a process's
// life there are a few thousand at the very most, and in practice none or one.
void SeenEventIDs::rebase(qint64 minute) {
    moveAside(0);
    const qint64 base = minute - baseLead;
    const qint64 shift = base - m_baseMinute;
    for (size_t index = 0; index < m_slots.size(); ++index) {
        if (m_slots.print(index) != 0)
            m_slots.offset(index) = Offset(std::max<qint64>(0, qint64(m_slots.offset(index)) - shift));
    }
    m_baseMinute = base;
}

void SeenEventIDs::grow(size_t capacity) {
    moveAside(0); // an earlier growth's move ends first
    m_moving = std::exchange(m_slots, Table(capacity));
    m_moved = 0;
}

void SeenEventIDs::moveAside(size_t slots) {
    const size_t end = slots == 0 ? m_moving.size() : std::min(m_moving.size(), m_moved + slots);
    for (; m_moved < end; ++m_moved) {
        if (m_moving.print(m_moved) != 0)
            place(m_moving.print(m_moved), m_moving.offset(m_moved));
    }
    if (m_moved == m_moving.size() && !m_moving.empty()) {
        m_moving = Table(); // handed back, not just emptied
        m_moved = 0;
    }
}

// Puts a fingerprint known to be absent from the current table into it.
void SeenEventIDs::place(quint64 print, Offset offset) {
    const size_t mask = m_slots.size() - 1;
    size_t index = indexFor(print, m_slots.size());
    while (m_slots.print(index) != 0)
        index = (index + 1) & mask;
    m_slots.print(index) = print;
    m_slots.offset(index) = offset;
}

void SeenEventIDs::removeNotAfter(const QDateTime& cutoff) {
    const qint64 cutoffMsecs = cutoff.toMSecsSinceEpoch();
    const auto forgotten = [this, cutoffMsecs](Offset offset) {
        return (m_baseMinute + offset) * msecsPerMinute <= cutoffMsecs;
    };
    moveAside(0);
    qsizetype kept = 0;
    for (size_t index = 0; index < m_slots.size(); ++index) {
        if (m_slots.print(index) == 0)
            continue;
        if (forgotten(m_slots.offset(index)))
            m_slots.print(index) = 0;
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
    for (size_t index = 0; index < old.size(); ++index) {
        if (old.print(index) != 0)
            place(old.print(index), old.offset(index));
    }
}

} // namespace quorrel
