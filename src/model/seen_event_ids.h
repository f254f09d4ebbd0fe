#pragma once

#include <QDateTime>
#include <QHashSeed>
#include <QUuid>
#include <optional>
#include <vector>

namespace quorrel {

// The event ids the session store has already applied, each with the time it was recorded under, kept
// compact: an hour of a busy agent is tens of thousands of ids. An open-addressing table of 128-bit ids with
// linear probing, at most 7/8 full, beside a parallel array of whole seconds (20 bytes per slot, against
// about 40 in a QHash<QUuid, QDateTime>). Times are rounded up to the next whole second, so an id is
// forgotten at most a second later than its exact time says, never earlier.
class SeenEventIDs {
public:
    bool contains(const QUuid& id) const;
    // Records `id` under `seenAt`; an id already recorded keeps its first time and the call returns false.
    bool insert(const QUuid& id, const QDateTime& seenAt);
    // Forgets every id recorded at or before `cutoff`, and shrinks the table to fit what is left.
    void removeNotAfter(const QDateTime& cutoff);
    qsizetype size() const { return m_count + (m_nilSeenAt ? 1 : 0); }
    // Bytes the table holds.
    size_t capacityBytes() const {
        return m_ids.capacity() * sizeof(Slot) + m_seconds.capacity() * sizeof(quint32);
    }

private:
    // An all-zero slot is empty; the nil UUID is kept beside the table.
    struct Slot {
        quint64 high = 0;
        quint64 low = 0;
        bool empty() const { return high == 0 && low == 0; }
        bool operator==(const Slot&) const = default;
    };

    static Slot slotFor(const QUuid& id);
    static quint32 secondsRoundedUp(const QDateTime& time);
    size_t indexFor(const Slot& slot) const;
    void place(const Slot& slot, quint32 seconds);
    void rebuild(size_t capacity);

    std::vector<Slot> m_ids;
    std::vector<quint32> m_seconds;
    qsizetype m_count = 0;
    size_t m_seed = QHashSeed::globalSeed();
    std::optional<quint32> m_nilSeenAt;
};

} // namespace quorrel
