// SPDX-License-Identifier: MIT
#pragma once

#include "mascot/mascot_side_panel.h"
#include "model/pending_agent_request.h"

#include <QList>
#include <QMap>
#include <QPointer>

class QScrollArea;
class QVBoxLayout;

namespace quorrel {

class AppModel;
class PendingRequestCard;

// The scrolling column of request cards beside the mascot, one card per pending request in the model's order.
// Cards are keyed by request id, so a card keeps its ticks and text while other requests come and go.
class QuestionsPanel : public MascotSidePanel {
    Q_OBJECT
public:
    explicit QuestionsPanel(AppModel* model, QWidget* parent = nullptr);

    // Brings the cards in line with a pending list (the model's, on each change).
    void setRequests(const QList<PendingAgentRequest>& requests);
    int wantedHeight(int width) const override;
    QList<PendingRequestCard*> cards() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<AppModel> m_model;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column = nullptr;
    QMap<QString, PendingRequestCard*> m_cards;
};

} // namespace quorrel
