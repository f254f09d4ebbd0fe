// SPDX-License-Identifier: MIT
#include "model/answer_map.h"

namespace quorrel {

// Selected choices win outright: the free text is read only when no selected id matched a choice,
// so text typed beside a selection is dropped.
QStringList answersFor(const AgentQuestion& question, const QSet<QString>& selectedChoiceIDs,
                       const QString& freeText) {
    QStringList values;
    // Walking the question's choices rather than the set keeps the question's order and ignores
    // selected ids that name no choice of this question.
    for (const AgentChoice& choice : question.choices) {
        if (selectedChoiceIDs.contains(choice.id))
            values.append(choice.value);
    }
    if (!values.isEmpty())
        return values;
    const QString trimmed = freeText.trimmed();
    if (!trimmed.isEmpty())
        return {trimmed};
    return {};
}

} // namespace quorrel
