// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_question.h"

#include <QMap>
#include <QSet>
#include <QStringList>

namespace quorrel {

// The user's answers to one request: question id -> answer texts, order significant within each list.
using AnswerMap = QMap<QString, QStringList>;

// The answers to one question: the values of the selected choices in the question's own choice order; else
// the free text trimmed at both ends, when anything is left; else nothing.
QStringList answersFor(const AgentQuestion& question, const QSet<QString>& selectedChoiceIDs,
                       const QString& freeText);

} // namespace quorrel
