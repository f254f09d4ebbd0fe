// SPDX-License-Identifier: MIT
#pragma once

// Requests, questions and a recording model shared by the card and panel tests.

#include "app/app_model.h"
#include "look/choice_button.h"
#include "model/pending_agent_request.h"
#include "ui/choice_hold.h"

#include <QTemporaryDir>
#include <QWidget>
#include <chrono>

namespace quorrel::testing {

inline AgentChoice choice(const QString& id, const QString& label, const QString& value,
                          std::optional<QString> description = std::nullopt) {
    return AgentChoice{id, label, std::move(description), value};
}

inline AgentQuestion question(const QString& id, QList<AgentChoice> choices, bool freeText = false,
                              bool multi = false) {
    AgentQuestion q;
    q.id = id;
    q.prompt = QStringLiteral("Question ") + id;
    q.choices = std::move(choices);
    q.allowsFreeText = freeText;
    q.isMultiSelect = multi;
    return q;
}

inline PendingAgentRequest request(const QString& id, QList<AgentQuestion> questions) {
    return PendingAgentRequest{
        id,       AgentKind::claudeCode, QStringLiteral("Claude Code"), std::move(questions),
        Origin(), QStringLiteral("s1")};
}

inline const QList<AgentChoice> abc = {
    choice(QStringLiteral("A"), QStringLiteral("Alpha"), QStringLiteral("a")),
    choice(QStringLiteral("B"), QStringLiteral("Beta"), QStringLiteral("b")),
    choice(QStringLiteral("C"), QStringLiteral("Gamma"), QStringLiteral("c"))};

// A model whose Claude handlers record what the views asked for; answers are delivered when the test says so.
struct RecordingModel {
    QTemporaryDir dir;
    AppModel model{MascotAssetStore(dir.path())};
    QList<std::pair<QString, AnswerMap>> answers;
    QList<AnswerPlace> places; // where each answer was given
    QList<AppModel::AnswerReply> replies;
    QStringList cancelled;

    RecordingModel() {
        model.setAnswerHandler(AgentKind::claudeCode, [this](const QString& id, const AnswerMap& map,
                                                             AnswerPlace from, AppModel::AnswerReply reply) {
            answers.append({id, map});
            places.append(from);
            replies.append(std::move(reply));
        });
        model.setCancelHandler(AgentKind::claudeCode, [this](const QString& id, AppModel::CancelDone done) {
            cancelled.append(id);
            done();
        });
    }
};

// For tests about something else: a card's answers are never held.
inline const ChoiceHold::Timing noHold{std::chrono::milliseconds::zero(), monotonicNow};

// A monotonic clock that moves only when the test says so, for the hold of cards' answers.
struct ManualClock {
    std::chrono::steady_clock::time_point now{};

    ChoiceHold::Timing timing(std::chrono::milliseconds length = ChoiceHold::defaultLength) {
        return {length, [this] { return now; }};
    }
};

inline ChoiceButton* choiceButton(QWidget* card, const QString& label) {
    for (ChoiceButton* button : card->findChildren<ChoiceButton*>()) {
        if (button->label() == label)
            return button;
    }
    return nullptr;
}

} // namespace quorrel::testing
