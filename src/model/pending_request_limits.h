// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace quorrel {

// How much one agent may have waiting for the user. A request beyond either limit is refused at once and
// left to the agent's own prompt: a runaway agent (or anything else posting to us) must not grow a card, the
// sessions' question lists and every display without bound.
struct PendingRequestLimits {
    qsizetype maxQuestions = 64; // per request
    qsizetype maxWaiting = 256;  // requests of one agent waiting at once

    // Why a request with `questions` questions is refused while `waiting` others wait (one under the same
    // key, which it would replace, not counted), or nothing when it is taken.
    std::optional<QString> refusal(qsizetype questions, qsizetype waiting) const {
        if (questions > maxQuestions)
            return QStringLiteral("%1 questions, more than %2").arg(questions).arg(maxQuestions);
        if (waiting >= maxWaiting)
            return QStringLiteral("%1 requests already waiting").arg(waiting);
        return std::nullopt;
    }
};

} // namespace quorrel
