// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>
#include <functional>
#include <optional>

namespace quorrel {

// Tells when watched processes exit. Lives on one thread; the exit callback runs there, never from inside
// watch(), so a caller may change its own tables in it.
class ProcessWatching {
public:
    using Exited = std::function<void(qint32 pid)>;

    virtual ~ProcessWatching() = default;

    virtual void setExitedCallback(Exited exited) = 0;
    // Watching a pid twice is watching it once. A process already gone is reported as exited.
    virtual void watch(qint32 pid) = 0;
    virtual void unwatch(qint32 pid) = 0;
    // Where the system cannot wait for an exit, looks at each process now; elsewhere does nothing.
    virtual void recheck() = 0;
    // When the process with this pid started (clock ticks since boot: with the pid, it names one process), or
    // nothing when that cannot be known now.
    virtual std::optional<quint64> startTicks(qint32 pid) = 0;
};

} // namespace quorrel
