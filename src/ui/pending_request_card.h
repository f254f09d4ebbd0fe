// SPDX-License-Identifier: MIT
#pragma once

#include "model/answer_map.h"
#include "model/asker_name.h"
#include "model/pending_agent_request.h"
#include "ui/choice_hold.h"

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quorrel {

class AppModel;
class ApprovalDetailView;
class ChoiceButton;

// One waiting request beside the mascot. A single single-select question with choices gets the quick form
// (one tap answers); anything else gets the full form with check boxes, optional free text and Send. Ticks
// and typed text belong to the card and survive every re-publication of the same request. A question that
// asks to allow something shows what it would allow above its choices; as a quick form (an approval card) it
// also answers to the keyboard once clicked into: Enter takes the first choice, Escape dismisses it.
// Its answers (choices, ticks, Send, Enter) are held for a moment after the card appears, changes or moves on
// screen, and look disabled meanwhile (ChoiceHold): what the user aimed at may just have been replaced.
class PendingRequestCard : public QWidget {
    Q_OBJECT
public:
    PendingRequestCard(AppModel* model, PendingAgentRequest request, QWidget* parent = nullptr,
                       ChoiceHold::Timing holdTiming = {});

    const PendingAgentRequest& request() const { return m_request; }
    // Who asks, named after the request's session as the model knows it now (see AskerName).
    AskerName asker() const;
    // The same request published again (same id): rebuilds the form only when its content changed, keeping
    // ticks and text, and holds its answers again.
    void setRequest(const PendingAgentRequest& request);

    // The only question, when the request has exactly one, single-select, with at least one choice.
    std::optional<AgentQuestion> quickQuestion() const;
    bool isQuickForm() const { return quickQuestion().has_value(); }
    // The quick form of a question that asks to allow something.
    bool isApprovalCard() const;
    // The detail shown for the quick question's approval, if it has one.
    ApprovalDetailView* approvalView() const { return m_approvalView; }
    ChoiceHold* choiceHold() const { return m_hold; }

    bool isTicked(const QString& questionID, const QString& choiceID) const;
    void setTicked(const QString& questionID, const QString& choiceID, bool ticked);
    QString text(const QString& questionID) const { return m_text.value(questionID); }
    void setText(const QString& questionID, const QString& text);
    QString trimmedText(const QString& questionID) const { return m_text.value(questionID).trimmed(); }

    // Every question has a tick or non-blank text (true for a request without questions).
    bool canSubmit() const;
    // One entry per question: the ticked choices' values in choice order, else the trimmed text, else
    // nothing.
    AnswerMap answers() const;

    // The quick form's actions: answer with one choice, or with the typed text (nothing when it is blank).
    // Like Send and Enter, they do nothing while the answers are held.
    void choose(const AgentChoice& choice);
    // Enter on an approval card: its first choice.
    void takeDefaultChoice();
    void sendFreeText();
    // The full form's Send.
    void send();
    // Brings the asking session's terminal forward (AppModel::goToSession); answers nothing.
    void goToSession();
    // The close button: withdraws the request.
    void dismiss();

Q_SIGNALS:
    // A part of this card that uses the keyboard (a text field, an approval card) was clicked into or left;
    // the mascot window takes or gives back the focus.
    void textEditingStarted();
    void textEditingFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void rebuild();
    void refreshAsker();
    void buildQuickForm(QVBoxLayout* layout, const AgentQuestion& question);
    void buildFullForm(QVBoxLayout* layout);
    QLineEdit* makeTextField(const QString& questionID, const QString& placeholder);
    // `keyboard`: clicks into its texts hand the card the keyboard (the quick form's approval card only).
    ApprovalDetailView* makeApprovalView(const ApprovalDetail& detail, bool keyboard);
    void refreshControls();
    // Every widget between this card and its window, whose moves move the card on screen.
    void followAncestors();

    QPointer<AppModel> m_model;
    ChoiceHold* m_hold = nullptr;
    PendingAgentRequest m_request;
    QMap<QString, QSet<QString>> m_selections;
    QMap<QString, QString> m_text;
    bool m_submitting = false;

    QLabel* m_asker = nullptr;
    QWidget* m_body = nullptr;
    QPushButton* m_sendButton = nullptr;
    QToolButton* m_arrowButton = nullptr;
    QMap<QString, QMap<QString, ChoiceButton*>> m_checkBoxes;
    QList<ChoiceButton*> m_choiceButtons; // the quick form's
    QList<QPointer<QWidget>> m_ancestors;
    QMap<QString, QLineEdit*> m_fields;
    ApprovalDetailView* m_approvalView = nullptr;
    // The approval card's texts whose clicks and focus changes this card follows.
    QList<QWidget*> m_watchedViews;
};

} // namespace quorrel
