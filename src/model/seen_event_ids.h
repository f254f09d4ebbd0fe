// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QHashSeed>
#include <QUuid>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorrel {

// The event ids the session store has already applied, each with the time it was recorded under, kept
// compact: an hour of a busy agent is tens of thousands of ids. An open-addressing table of 128-bit ids with
// linear probing, at most 7/8 full, each slot holding the id and its time in whole seconds (20 bytes, against
// about 40 per entry in a QHash<QUuid, QDateTime>), so that one probe touches one place in memory. Times are
// rounded up to the next whole second, so an id is forgotten at most a second later than its exact time says,
// never earlier.
//
// Growing never moves the whole table at once: a table of hundreds of thousands of ids took tens of
// milliseconds to place anew, a stall of the store's thread in the middle of a burst. The full table is kept
// aside, looked in as well, and its ids move into the new one a few at a time with each insert.
class SeenEventIDs {
public:
    bool contains(const QUuid& id) const;
    // Records `id` under `seenAt`; an id already recorded keeps its first time and the call returns false.
    bool insert(const QUuid& id, const QDateTime& seenAt);
    // Forgets every id recorded at or before `cutoff`, and shrinks the table to fit what is left.
    void removeNotAfter(const QDateTime& cutoff);
    qsizetype size() const { return m_count + (m_nilSeenAt ? 1 : 0); }
    // Bytes the table holds.
    size_t capacityBytes() const { return (m_slots.size() + m_moving.size()) * sizeof(Slot); }

private:
    // 4-byte words keep a slot at 20 bytes. An all-zero id marks an empty slot; the nil UUID is kept beside
    // the table.
    struct ID {
        quint32 words[4] = {};
        bool empty() const { return (words[0] | words[1] | words[2] | words[3]) == 0; }
        bool operator==(const ID&) const = default;
    };
    struct Slot {
        ID id;
        quint32 seconds = 0;
    };
    static_assert(sizeof(Slot) == 20);
    static_assert(std::is_trivially_copyable_v<Slot>);

    // Slots that start out all zero (empty) without being written: a large table comes from calloc as fresh
    // pages, which the kernel fills only as they are first touched, so making one costs no stall.
    class Table {
    public:
        Table() = default;
        explicit Table(size_t size);
        Table(Table&& other) noexcept
            : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
        Table& operator=(Table&& other) noexcept {
            std::swap(m_data, other.m_data);
            std::swap(m_size, other.m_size);
            return *this;
        }
        ~Table() { std::free(m_data); }

        size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        Slot& operator[](size_t index) { return m_data[index]; }
        const Slot& operator[](size_t index) const { return m_data[index]; }
        Slot* begin() { return m_data; }
        Slot* end() { return m_data + m_size; }
        const Slot* begin() const { return m_data; }
        const Slot* end() const { return m_data + m_size; }

    private:
        Slot* m_data = nullptr;
        size_t m_size = 0;
    };

    static ID idFor(const QUuid& id);
    static quint32 secondsRoundedUp(const QDateTime& time);
    size_t indexFor(const ID& id, size_t capacity) const;
    bool holds(const Table& table, const ID& id) const;
    void place(const Slot& slot);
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
    size_t m_seed = QHashSeed::globalSeed();
    std::optional<quint32> m_nilSeenAt;
};

} // namespace quorrel
