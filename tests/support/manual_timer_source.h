// SPDX-License-Identifier: MIT
#pragma once

#include "remote/timer_source.h"

#include <map>
#include <utility>

namespace quorrel::testing {

// Timers that fire only when the test moves time on with advance(), in the order they fall due.
class ManualTimerSource : public TimerSource {
public:
    Id start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        const Id id = m_next++;
        m_pending.emplace(id, Pending{m_now + delay, std::move(fire)});
        return id;
    }
    void cancel(Id id) override { m_pending.erase(id); }

    void advance(std::chrono::milliseconds by) {
        const std::chrono::milliseconds until = m_now + by;
        for (;;) {
            auto due = m_pending.end();
            for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
                if (it->second.at <= until && (due == m_pending.end() || it->second.at < due->second.at))
                    due = it;
            }
            if (due == m_pending.end())
                break;
            m_now = due->second.at;
            auto fire = std::move(due->second.fire);
            m_pending.erase(due);
            fire();
        }
        m_now = until;
    }
    std::size_t pendingCount() const { return m_pending.size(); }
    // The delay of the one pending timer that falls due first, or -1 ms when none is pending.
    std::chrono::milliseconds nextDelay() const {
        std::chrono::milliseconds next(-1);
        for (const auto& [id, pending] : m_pending) {
            if (next.count() < 0 || pending.at - m_now < next)
                next = pending.at - m_now;
        }
        return next;
    }

private:
    struct Pending {
        std::chrono::milliseconds at;
        std::function<void()> fire;
    };
    std::map<Id, Pending> m_pending;
    std::chrono::milliseconds m_now{0};
    Id m_next = 1;
};

} // namespace quorrel::testing
