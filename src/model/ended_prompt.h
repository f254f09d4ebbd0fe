// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_kind.h"
#include "model/answer_place.h"
#include "model/origin.h"
#include "model/pending_agent_request.h"
#include "model/pending_request_outcome.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace quorrel {

// One prompt that waited for the user and has ended, as the menu's "Recent" and the headless output tell it.
// Kept in memory only: what was asked can be a command with a secret in it.
struct EndedPrompt {
    QDateTime endedAt;
    AgentKind agent = AgentKind::claudeCode;
    Origin origin;
    QString requestID; // the registry's id within its agent
    QString project;   // the last part of the session's folder, when known
    QString title;     // the session's own title, when it has one
    QString asked;     // "Bash: make build", or the question
    QString choice;    // the chosen choices' labels or the typed text; empty unless answered
    AnswerPlace place = AnswerPlace::card;

    friend bool operator==(const EndedPrompt&, const EndedPrompt&) = default;
};

// Where the session of a request stood when it started waiting: what names it once it has ended.
struct PromptSessionContext {
    QString cwd;
    QString title;
};

// How `request` (as shown) ended with `outcome` at `at`, or nothing for an ending that is not the prompt's
// own: replaced by a newer one, refused before it was shown, or Quorrel shutting down. A withdrawal (the
// agent stopped asking) was answered in the terminal; a cancellation (dismissed, or its hook went away) is
// withdrawn.
std::optional<EndedPrompt> endedPrompt(const PendingAgentRequest& request,
                                       const PendingRequestOutcome& outcome,
                                       const PromptSessionContext& session, const QDateTime& at);

// "Bash: make build" for an approval, the question's text otherwise; several questions joined with " / ".
QString askedText(const PendingAgentRequest& request);
// The labels of the chosen choices ("Allow"), the typed text where no choice has the value; several
// questions joined with " / ".
QString choiceText(const PendingAgentRequest& request, const AnswerMap& answers);

} // namespace quorrel
