// SPDX-License-Identifier: MIT
#include "model/ended_prompt.h"

#include "model/asker_name.h"

#include <QStringList>

namespace quorrel {

namespace {

const QString questionSeparator = QStringLiteral(" / ");

// Maps how a request ended to where the prompt is told as ending; nullopt marks the endings that
// are not the prompt's own, and endedPrompt drops those.
std::optional<AnswerPlace> placeOf(const PendingRequestOutcome& outcome) {
    switch (outcome.ending) {
    case PendingRequestEnding::answered:
        return outcome.answeredFrom;
    case PendingRequestEnding::withdrawn:
        // The names cross over here: an agent's withdrawal means the user answered in the
        // terminal, while a cancellation is what the user reads as withdrawn.
        return AnswerPlace::terminal;
    case PendingRequestEnding::cancelled:
        return AnswerPlace::withdrawn;
    case PendingRequestEnding::timedOut:
        return AnswerPlace::timedOut;
    case PendingRequestEnding::replaced:
    case PendingRequestEnding::shutDown:
    case PendingRequestEnding::refused:
        return std::nullopt;
    }
    // Reached only for a value outside the listed cases; it keeps every path returning.
    return std::nullopt;
}

} // namespace

std::optional<EndedPrompt> endedPrompt(const PendingAgentRequest& request,
                                       const PendingRequestOutcome& outcome,
                                       const PromptSessionContext& session, const QDateTime& at) {
    const std::optional<AnswerPlace> place = placeOf(outcome);
    if (!place)
        return std::nullopt;
    EndedPrompt prompt;
    // The time comes from the caller, not from the outcome.
    prompt.endedAt = at;
    prompt.agent = request.agent;
    prompt.origin = request.origin;
    prompt.requestID = request.id;
    prompt.project = projectName(session.cwd);
    prompt.title = session.title;
    prompt.asked = askedText(request);
    // Only an answered outcome that carries answers gets a choice; any other ending leaves choice
    // empty.
    if (outcome.ending == PendingRequestEnding::answered && outcome.answers)
        prompt.choice = choiceText(request, *outcome.answers);
    prompt.place = *place;
    return prompt;
}

QString askedText(const PendingAgentRequest& request) {
    QStringList parts;
    for (const AgentQuestion& question : request.questions) {
        // An approval with an empty subject falls back to the question's prompt, so a part never
        // reads as only "Bash: ".
        if (question.approval && !question.approval->subject.isEmpty())
            parts.append(question.approval->tool + QStringLiteral(": ") + question.approval->subject);
        else
            parts.append(question.prompt);
    }
    return parts.join(questionSeparator);
}

QString choiceText(const PendingAgentRequest& request, const AnswerMap& answers) {
    QStringList parts;
    // Walks the request's questions, not the answer map, so answers under ids the request lacks
    // are dropped, and questions without answers add no part.
    for (const AgentQuestion& question : request.questions) {
        const auto given = answers.constFind(question.id);
        if (given == answers.cend() || given->isEmpty())
            continue;
        QStringList shown;
        for (const QString& value : *given) {
            QString label = value;
            // The first choice with an equal value gives the label; a value that no choice has is
            // shown as typed.
            for (const AgentChoice& choice : question.choices) {
                if (choice.value == value) {
                    label = choice.label;
                    break;
                }
            }
            shown.append(label);
        }
        // The values of one question are joined with ", ", and questions with " / ": "Allow / red,
        // blue".
        parts.append(shown.join(QStringLiteral(", ")));
    }
    return parts.join(questionSeparator);
}

} // namespace quorrel
