// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QHashSeed>
#include <QUuid>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace quorrel {

// The event ids the session store has already applied, each with the time it was recorded under, kept
// compact: an hour of a busy agent is tens of thousands of ids. An open-addressing table with linear probing,
// at most 7/8 full, that holds for each id a 64-bit fingerprint (8 bytes, from a hash keyed with the
// process's random seed) and its time in whole minutes (2 bytes): 10 bytes a slot instead of 20 for the whole
// id and its second. Times are rounded up to the next whole minute, so an id is forgotten at most a minute
// later than its exact time says, never earlier.
//
// A fingerprint stands for its id: a new id is taken for one already seen when its fingerprint equals one of
// the n fingerprints held, with probability n / 2^64 (under 10^-14 at 100,000 ids; an agent posting ten
// events a second for years would meet it about once in a million years). Nobody can aim at it either: the
// key is random per process and never leaves it, and the store's own ids are random. Two events that truly
// share an id are one event here, as they always were.
//
// Growing never moves the whole table at once: a table of hundreds of thousands of ids took tens of
// milliseconds to place anew, a stall of the store's thread in the middle of a burst. The full table is kept
// aside, looked in as well, and its ids move into the new one a few at a time with each insert. A slot's
// place follows from its fingerprint alone, so moving needs no id.
class SeenEventIDs {
public:
    bool contains(const QUuid& id) const;
    // Records `id` under `seenAt`; an id already recorded keeps its first time and the call returns false.
    bool insert(const QUuid& id, const QDateTime& seenAt);
    // Forgets every id recorded at or before `cutoff`, and shrinks the table to fit what is left.
    void removeNotAfter(const QDateTime& cutoff);
    qsizetype size() const { return m_count; }
    // Bytes the table holds.
    size_t capacityBytes() const { return (m_slots.size() + m_moving.size()) * Table::bytesPerSlot; }

private:
    // Minutes after m_baseMinute, so that a time takes two bytes; a later time moves the base (see rebase()).
    using Offset = quint16;

    // Fingerprints (0: an empty slot) and their times in two arrays, so that a probe reads only the first.
    // Both start out all zero (empty) without being written: a large table comes from calloc as fresh pages,
    // which the kernel fills only as they are first touched, so making one costs no stall.
    class Table {
    public:
        static constexpr size_t bytesPerSlot = sizeof(quint64) + sizeof(Offset);

        Table() = default;
        explicit Table(size_t size);
        Table(Table&& other) noexcept
            : m_prints(std::exchange(other.m_prints, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
        Table& operator=(Table&& other) noexcept {
            std::swap(m_prints, other.m_prints);
            std::swap(m_size, other.m_size);
            return *this;
        }
        ~Table() { std::free(m_prints); }

        size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        quint64& print(size_t index) { return m_prints[index]; }
        quint64 print(size_t index) const { return m_prints[index]; }
        Offset& offset(size_t index) { return reinterpret_cast<Offset*>(m_prints + m_size)[index]; }
        Offset offset(size_t index) const {
            return reinterpret_cast<const Offset*>(m_prints + m_size)[index];
        }

    private:
        quint64* m_prints = nullptr; // m_size fingerprints, then m_size offsets
        size_t m_size = 0;
    };

    quint64 fingerprint(const QUuid& id) const;
    static qint64 minuteRoundedUp(const QDateTime& time);
    static size_t indexFor(quint64 print, size_t capacity) { return print & (capacity - 1); }
    static bool holds(const Table& table, quint64 print);
    // The offset that stands for `minute`: never earlier than it, unless it lies before the base.
    Offset offsetFor(qint64 minute);
    void rebase(qint64 minute);
    void place(quint64 print, Offset offset);
    void rebuild(size_t capacity);
    // Starts moving into a table of `capacity` slots.
    void grow(size_t capacity);
    // Moves up to `slots` slots of the table kept aside (all of it when 0).
    void moveAside(size_t slots);

    Table m_slots;
    // The table before the last growth while its ids move over; they count in m_count.
    Table m_moving;
    size_t m_moved = 0;
    qsizetype m_count = 0;
    qint64 m_baseMinute = 0; // set by the first insert
    bool m_based = false;
    size_t m_seed = QHashSeed::globalSeed();
};

} // namespace quorrel
