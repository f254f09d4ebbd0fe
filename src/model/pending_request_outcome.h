// SPDX-License-Identifier: MIT
#pragma once

#include "model/answer_map.h"
#include "model/answer_place.h"

#include <QString>
#include <optional>

namespace quorrel {

// How a request waiting for the user ended.
enum class PendingRequestEnding {
    answered,  // the user answered: the outcome holds the answers
    timedOut,  // nobody answered in time
    cancelled, // cancelled by the user or because its hook went away
    replaced,  // a new request with the same id took its place
    shutDown,  // the table shut down or was destroyed
    withdrawn, // answered elsewhere: the agent expects no response at all
    refused,   // over a limit of what may wait: never shown, left to the agent's own prompt
};

struct PendingRequestOutcome {
    PendingRequestEnding ending = PendingRequestEnding::timedOut;
    std::optional<AnswerMap> answers; // present only for `answered`
    // For `answered`: where the user gave the answer.
    AnswerPlace answeredFrom = AnswerPlace::card;

    // Whether the agent still waits for a response (every ending except `withdrawn`).
    bool expectsResponse() const { return ending != PendingRequestEnding::withdrawn; }
};

} // namespace quorrel
