// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QHashSeed>
#include <QUuid>
#include <optional>
#include <vector>

namespace quorrel {

// The event ids the session store has already applied, each with the time it was recorded under, kept
// compact: an hour of a busy agent is tens of thousands of ids. An open-addressing table of 128-bit ids with
// linear probing, at most 7/8 full, each slot holding the id and its time in whole seconds (20 bytes, against
// about 40 per entry in a QHash<QUuid, QDateTime>), so that one probe touches one place in memory. Times are
// rounded up to the next whole second, so an id is forgotten at most a second later than its exact time says,
// never earlier.
class SeenEventIDs {
public:
    bool contains(const QUuid& id) const;
    // Records `id` under `seenAt`; an id already recorded keeps its first time and the call returns false.
    bool insert(const QUuid& id, const QDateTime& seenAt);
    // Forgets every id recorded at or before `cutoff`, and shrinks the table to fit what is left.
    void removeNotAfter(const QDateTime& cutoff);
    qsizetype size() const { return m_count + (m_nilSeenAt ? 1 : 0); }
    // Bytes the table holds.
    size_t capacityBytes() const { return m_slots.capacity() * sizeof(Slot); }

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

    static ID idFor(const QUuid& id);
    static quint32 secondsRoundedUp(const QDateTime& time);
    size_t indexFor(const ID& id) const;
    void rebuild(size_t capacity);

    std::vector<Slot> m_slots;
    qsizetype m_count = 0;
    size_t m_seed = QHashSeed::globalSeed();
    std::optional<quint32> m_nilSeenAt;
};

} // namespace quorrel
