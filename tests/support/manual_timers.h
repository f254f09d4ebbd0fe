// SPDX-License-Identifier: MIT
#pragma once

#include "base/one_shot_timers.h"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace quorrel {

// Timers that fire only when the test moves time on, so that a timeout passes without waiting for it and
// "nothing happens before then" needs no waiting either. Used on one thread; a timer fires on advance(),
// never inside start().
class ManualTimers : public OneShotTimers {
public:
    std::unique_ptr<Timer> start(QObject* context, std::chrono::milliseconds delay,
                                 std::function<void()> fire) override {
        auto slot = std::make_shared<Slot>();
        slot->due = m_now + std::max(delay, std::chrono::milliseconds::zero());
        slot->order = m_started++;
        slot->context = context;
        slot->fire = std::move(fire);
        m_slots.push_back(slot);
        return std::make_unique<Handle>(slot);
    }

    // Moves time on by `step`, firing every timer due meanwhile in the order they fall due (those due at
    // once in the order they were started), each with the time at its due time; timers their callbacks start
    // or stop count too.
    void advance(std::chrono::milliseconds step) {
        const std::chrono::milliseconds until = m_now + step;
        for (;;) {
            prune();
            const auto next =
                std::min_element(m_slots.begin(), m_slots.end(), [](const auto& a, const auto& b) {
                    return a->due != b->due ? a->due < b->due : a->order < b->order;
                });
            if (next == m_slots.end() || (*next)->due > until)
                break;
            const std::shared_ptr<Slot> slot = *next;
            m_slots.erase(next);
            slot->stopped = true;
            m_now = std::max(m_now, slot->due);
            if (slot->context)
                slot->fire();
        }
        m_now = until;
    }

    // Timers started and neither fired nor stopped.
    qsizetype running() {
        prune();
        return qsizetype(m_slots.size());
    }
    std::chrono::milliseconds now() const { return m_now; }
    // How long until the running timer that falls due first, or -1 ms when none runs.
    std::chrono::milliseconds nextDelay() {
        prune();
        std::chrono::milliseconds next(-1);
        for (const auto& slot : m_slots) {
            if (next.count() < 0 || slot->due - m_now < next)
                next = slot->due - m_now;
        }
        return next;
    }

private:
    struct Slot {
        std::chrono::milliseconds due{};
        quint64 order = 0;
        QPointer<QObject> context;
        std::function<void()> fire;
        bool stopped = false;
    };
    class Handle : public Timer {
    public:
        explicit Handle(std::shared_ptr<Slot> slot) : m_slot(std::move(slot)) {}
        ~Handle() override { m_slot->stopped = true; }

    private:
        std::shared_ptr<Slot> m_slot;
    };

    void prune() {
        std::erase_if(m_slots, [](const auto& slot) { return slot->stopped || !slot->context; });
    }

    std::chrono::milliseconds m_now{};
    quint64 m_started = 0;
    std::vector<std::shared_ptr<Slot>> m_slots;
};

} // namespace quorrel
