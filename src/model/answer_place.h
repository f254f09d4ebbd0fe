// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace quorrel {

// Where a prompt that waited for the user ended: answered on its card, from its desktop notification or in
// the agent's own terminal, withdrawn (dismissed, or its hook went away), or left until it timed out.
enum class AnswerPlace { card, notification, terminal, withdrawn, timedOut };

// "card", "notification", "terminal", "withdrawn", "timedOut": the form scripts read.
QString toText(AnswerPlace place);
// "on the card", "from the notification", "in the terminal", "withdrawn", "timed out".
QString describe(AnswerPlace place);

} // namespace quorrel
