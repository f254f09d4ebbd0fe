// SPDX-License-Identifier: MIT
#include "ui/questions_panel.h"

#include "app/app_model.h"
#include "look/theme.h"
#include "ui/pending_request_card.h"

#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorrel {

QuestionsPanel::QuestionsPanel(AppModel* model, QWidget* parent, ChoiceHold::Timing holdTiming)
    : MascotSidePanel(parent), m_model(model), m_holdTiming(std::move(holdTiming)) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAttribute(Qt::WA_TranslucentBackground);
    m_scroll->viewport()->setAttribute(Qt::WA_TranslucentBackground);
    m_content = new QWidget;
    m_content->setAttribute(Qt::WA_TranslucentBackground);
    m_content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(10, 10, 10, 10);
    m_column->setSpacing(8);
    m_column->addStretch(1);
    m_scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false); // QScrollArea turned it on
    // A card's final size is known only once it is polished and laid out, after the model's change.
    m_content->installEventFilter(this);
    layout->addWidget(m_scroll);
    if (m_model) {
        connect(m_model, &AppModel::pendingRequestsChanged, this,
                [this] { setRequests(m_model->pendingRequests()); });
        setRequests(m_model->pendingRequests());
    }
}

void QuestionsPanel::setRequests(const QList<PendingAgentRequest>& requests) {
    QHash<QString, const PendingAgentRequest*> listed;
    listed.reserve(requests.size());
    for (const PendingAgentRequest& request : requests) {
        if (!listed.contains(request.id))
            listed.insert(request.id, &request); // one card per id; a repeated id adds nothing
    }
    QList<PendingRequestCard*> kept;
    kept.reserve(listed.size());
    for (PendingRequestCard* card : std::as_const(m_cards)) {
        const auto it = listed.find(card->request().id);
        if (it == listed.end()) {
            m_column->removeWidget(card);
            card->hide();
            card->deleteLater();
            continue;
        }
        card->setRequest(**it);
        kept.append(card);
        listed.erase(it);
    }
    for (const PendingAgentRequest& request : requests) {
        if (!listed.remove(request.id))
            continue; // shown already, or a repeated id
        auto* card = new PendingRequestCard(m_model, request, m_content, m_holdTiming);
        connect(card, &PendingRequestCard::textEditingStarted, this, &QuestionsPanel::textEditingStarted);
        connect(card, &PendingRequestCard::textEditingFinished, this, &QuestionsPanel::textEditingFinished);
        m_column->insertWidget(int(kept.size()), card);
        kept.append(card);
        card->show();
    }
    m_cards = kept;
}

int QuestionsPanel::wantedHeight(int width) const {
    // The cards' column laid out as narrow as a vertical scroll bar would leave it: wrapped text is then at
    // its tallest, so the height found leaves no scroll bar at the full width either. The column's stretch at
    // the end takes the few pixels to spare.
    const int narrowest = std::max(0, width - m_scroll->verticalScrollBar()->sizeHint().width());
    const int column = m_column->hasHeightForWidth() ? m_column->totalHeightForWidth(narrowest)
                                                     : m_column->totalSizeHint().height();
    return column + 2 * m_scroll->frameWidth();
}

QList<PendingRequestCard*> QuestionsPanel::cards() const {
    return m_cards;
}

bool QuestionsPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        Q_EMIT wantedHeightChanged();
    return MascotSidePanel::eventFilter(watched, event);
}

void QuestionsPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Theme::paintMaterial(painter, rect(), 14, Theme::Material::ultraThin);
}

} // namespace quorrel
