// SPDX-License-Identifier: MIT
#include "model/agent_event.h"

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

// Besides memory safety, checks that every decoded event survives a round trip through its own JSON form
// (the encoder writes whole seconds, and decoded times never carry fractions).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto event = quorrel::AgentEvent::decode(input);
    if (!event)
        return 0;
    // The JSON form writes UTC with a four-digit year; offsets can move an instant just outside that range.
    const int utcYear = event->occurredAt.toUTC().date().year();
    if (utcYear < 1 || utcYear > 9999)
        return 0;
    const auto again = quorrel::AgentEvent::fromJson(event->toJson());
    if (!again || !(*again == *event))
        std::abort();
    return 0;
}
