// SPDX-License-Identifier: MIT
#include "mascot/video_mascot_widget.h"

#include "app/app_model.h"
#include "mascot/animated_mascot_view.h"
#include "mascot/mascot_side_panel.h"
#include "mascot/needs_you_cue.h"
#include "mascot/status_pill.h"
#include "model/aggregate_state.h"

namespace quorrel {

// Without a given panel an empty MascotSidePanel is made. Either way the panel is reparented to
// this widget and starts hidden. The model is dereferenced here and in every refresh, so it must
// not be null.
VideoMascotWidget::VideoMascotWidget(AppModel* model, MascotSidePanel* sidePanel, QWidget* parent)
    : QWidget(parent), m_model(model), m_questions(sidePanel ? sidePanel : new MascotSidePanel) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_questions->setParent(this);
    m_questions->hide();
    connect(m_questions, &MascotSidePanel::textEditingStarted, this, &VideoMascotWidget::textEditingStarted);
    connect(m_questions, &MascotSidePanel::textEditingFinished, this,
            &VideoMascotWidget::textEditingFinished);
    m_mascot = new AnimatedMascotView(model->mascotAssets(), this);
    m_pill = new StatusPill(this);
    // Children created later stack above earlier ones; the explicit raise() calls also keep the
    // pill and the cue above the mascot.
    m_pill->raise();
    m_cue = new NeedsYouCue(this);
    m_cue->hide();
    m_cue->raise();

    // Both the pill and the animation are derived from the session list, so a session change
    // refreshes both.
    connect(model, &AppModel::sessionsChanged, this, [this] {
        refreshSessions();
        refreshMascot();
    });
    connect(model, &AppModel::pendingRequestsChanged, this, &VideoMascotWidget::refreshRequests);
    connect(model, &AppModel::mascotAssetRevisionChanged, this, &VideoMascotWidget::refreshMascot);
    // These calls run once so that the first paint already shows the model's state instead of
    // waiting for a signal.
    refreshSessions();
    refreshRequests();
    refreshMascot();
    layoutChildren();
}

void VideoMascotWidget::refreshSessions() {
    m_status = MascotStatus::of(m_model->sessions());
    m_pill->setStatus(m_status);
    setAccessibleName(m_status.accessibleLabel());
    refreshCue();
    layoutChildren();
}

void VideoMascotWidget::refreshRequests() {
    // The panel is shown exactly while at least one request is pending; layoutChildren() then
    // gives it the area to the left of the mascot.
    m_questions->setVisible(!m_model->pendingRequests().isEmpty());
    refreshCue();
    layoutChildren();
}

// Something waits for the user: a card, or a session that asks in its terminal.
void VideoMascotWidget::refreshCue() {
    // The cue depends on both requests and sessions, which is why refreshSessions() and
    // refreshRequests() each call this.
    m_cue->setVisible(!m_model->pendingRequests().isEmpty() ||
                      aggregateState(m_model->sessions()) == AgentSessionState::needsInput);
}

void VideoMascotWidget::refreshMascot() {
    m_mascot->display(aggregateState(m_model->sessions()), m_model->mascotAssetRevision());
}

void VideoMascotWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

// The mascot keeps the right-hand 360 points; the questions panel takes what is left of the width, less the
// gap.
void VideoMascotWidget::layoutChildren() {
    // Example: at a width of 680 the mascot starts at x 320 and the panel gets 320 − 8 = 312. At
    // 360 the mascot starts at 0 and the panel's width clamps to 0.
    const int mascotX = std::max(0, width() - mascotWidth);
    m_mascot->setGeometry(mascotX, 0, mascotWidth, mascotHeight);
    const QSize pill = m_pill->sizeHint();
    // The pill is centred horizontally under the mascot, with its bottom 8 above the bottom of the
    // 203-high mascot area.
    m_pill->setGeometry(mascotX + (mascotWidth - pill.width()) / 2,
                        mascotHeight - pillBottomGap - pill.height(), pill.width(), pill.height());
    // Above the mascot's right shoulder, where the still art has its bubble.
    m_cue->move(mascotX + cueLeft, cueTop);
    // The panel is never shorter than the 220 row, even when the widget itself is shorter.
    m_questions->setGeometry(0, 0, std::max(0, mascotX - panelGap), std::max(rowHeight, height()));
}

int VideoMascotWidget::wantedHeight(int width) const {
    // This uses the same width rule as layoutChildren(), so the panel's height is measured at the
    // width it will actually get.
    const int panelWidth = std::max(0, width - mascotWidth - panelGap);
    if (m_model->pendingRequests().isEmpty())
        return rowHeight;
    return std::max(rowHeight, m_questions->wantedHeight(panelWidth));
}

} // namespace quorrel
