// SPDX-License-Identifier: MIT
#pragma once

#include "base/visible_text.h"
#include "model/agent_question.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

namespace quorrel {

// How a Claude Code permission prompt for a tool (a command, an edit, a fetch, a plan, an MCP tool) reads on
// a card, and which decision each of its choices sends back. Every decision is one Claude Code accepts as it
// stands: an allowed call repeats the tool's input exactly as received (a plan needs it), and an "always"
// choice sends one of the permission suggestions Claude Code offered, unchanged.
struct ClaudeApproval {
    // Choice values; "always:<n>" stands for the n-th entry of `offeredPermissions`.
    static inline const QString allowChoice = QStringLiteral("allow");
    static inline const QString denyChoice = QStringLiteral("deny");
    static inline const QString alwaysChoicePrefix = QStringLiteral("always:");
    static inline const QString approvePlanChoice = QStringLiteral("approve");
    static inline const QString approvePlanAcceptEditsChoice = QStringLiteral("approveAcceptEdits");
    static inline const QString keepPlanningChoice = QStringLiteral("keepPlanning");

    // The message a denied tool call hands the model.
    static inline const char* const deniedMessage = "The user denied this in Quorrel.";
    static inline const char* const keepPlanningMessage =
        "The user wants to keep planning: the plan was not approved in Quorrel.";

    AgentQuestion question;
    // The suggestions offered as "always" choices, in choice order. Only those that keep their effect to this
    // session or this project: a userSettings entry would rewrite the user's own ~/.claude/settings.json.
    QList<nlohmann::json> offeredPermissions;

    // `questionID` names the card's one question; `cwd` shortens paths inside it.
    static ClaudeApproval make(const QString& questionID, const std::string& toolName,
                               const nlohmann::json& toolInput, const nlohmann::json* suggestions,
                               const QString& cwd);

    // The decision for the chosen value, given the permissions that were offered, or null when the value
    // names no choice.
    static nlohmann::json decision(const QString& choice, const nlohmann::json& toolInput,
                                   const QList<nlohmann::json>& offeredPermissions);

    // A suggestion's choice label, or empty when it is not one Quorrel offers. The label says that the call
    // is allowed too, and what else changes and where it is kept (this session, this project); what it takes
    // from the suggestion is escaped through `visible`.
    static QString labelFor(const nlohmann::json& suggestion, VisibleText& visible);
};

} // namespace quorrel
