#pragma once

#include <QtGlobal>
#include <chrono>

namespace quorrel {

// Finds a Quorrel that already runs: its bridge answers GET /healthz on 127.0.0.1 with {"ok":true}. Asked
// once at start-up, before the event loop runs, so a second instance can step aside instead of failing to
// bind.
class RunningInstanceProbe {
public:
    static bool isRunning(quint16 port, std::chrono::milliseconds timeout = std::chrono::milliseconds(800));
};

} // namespace quorrel
