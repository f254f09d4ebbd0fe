// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace quorrel {

// Starts single-shot timers. Injectable so that whatever waits for a timeout can be tested by moving time on
// instead of waiting for it; qtTimers() is the real one.
class OneShotTimers {
public:
    // A started timer: destroying it stops it, also from inside its own `fire`.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    virtual ~OneShotTimers() = default;

    // Calls `fire` once, on `context`'s thread, `delay` from now (a negative delay counts as none; never
    // within this call), unless the returned timer or `context` is destroyed first.
    virtual std::unique_ptr<Timer> start(QObject* context, std::chrono::milliseconds delay,
                                         std::function<void()> fire) = 0;
};

// Precise QTimers: the agents give up a little after our timeouts, and a coarse timer may fire late enough
// to miss that margin.
OneShotTimers& qtTimers();

} // namespace quorrel
