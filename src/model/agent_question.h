// SPDX-License-Identifier: MIT
#pragma once

#include "model/approval_detail.h"

#include <QList>
#include <QString>
#include <optional>

namespace quorrel {

// One selectable answer of a question.
struct AgentChoice {
    QString id;
    QString label;
    std::optional<QString> description;
    QString value; // what goes back to the agent when the choice is selected

    friend bool operator==(const AgentChoice&, const AgentChoice&) = default;
};

// One question an agent asks the user.
struct AgentQuestion {
    QString id;
    QString prompt;
    QList<AgentChoice> choices; // display order; may be empty
    bool allowsFreeText = false;
    bool isMultiSelect = false;
    std::optional<ApprovalDetail> approval = std::nullopt; // set when the question asks to allow something

    friend bool operator==(const AgentQuestion&, const AgentQuestion&) = default;
};

} // namespace quorrel
