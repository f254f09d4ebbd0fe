// SPDX-License-Identifier: MIT
#pragma once

#include "mascot/mascot_side_panel.h"
#include "model/pending_agent_request.h"
#include "ui/choice_hold.h"

#include <QList>
#include <QMap>
#include <QPointer>

class QScrollArea;
class QVBoxLayout;

namespace quorrel {

class AppModel;
class PendingRequestCard;

// The scrolling column of request cards beside the mascot, one card per pending request, in the order they
// arrived: a new card goes below the others, so no card moves for a newcomer (a card moves only when one
// above it leaves). Cards are keyed by request id, so a card keeps its ticks and text while other requests
// come and go. Each card holds its answers with `holdTiming` (ChoiceHold) after it appears, changes or moves.
class QuestionsPanel : public MascotSidePanel {
    Q_OBJECT
public:
    explicit QuestionsPanel(AppModel* model, QWidget* parent = nullptr, ChoiceHold::Timing holdTiming = {});

    // Brings the cards in line with a pending list (the model's, on each change): the cards of requests still
    // listed keep their order, those of new ones follow in the list's order.
    void setRequests(const QList<PendingAgentRequest>& requests);
    int wantedHeight(int width) const override;
    QList<PendingRequestCard*> cards() const; // top to bottom

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<AppModel> m_model;
    ChoiceHold::Timing m_holdTiming;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column = nullptr;
    QList<PendingRequestCard*> m_cards; // in the column's order
};

} // namespace quorrel
