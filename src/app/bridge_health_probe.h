// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>
#include <chrono>

namespace quorrel {

// Whether a Quorrel bridge already answers on 127.0.0.1:`port`: GET /healthz gives {"ok":true}. Asked once at
// start-up, before any service or event loop runs, so a second instance steps aside instead of failing to
// bind.
class BridgeHealthProbe {
public:
    static bool answers(quint16 port, std::chrono::milliseconds timeout = std::chrono::milliseconds(800));
};

} // namespace quorrel
