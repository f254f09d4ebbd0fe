// SPDX-License-Identifier: MIT
#include "mascot/animated_frame_view.h"

#include <QEvent>
#include <QWindow>

namespace quorrel {

AnimatedFrameView::AnimatedFrameView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_clock.start();
    // Single-shot: each timeout advances and then asks millisecondsToNextFrame for the next
    // wake-up, so the interval follows the frame timing instead of a fixed period.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        advance();
        scheduleNextFrame();
    });
}

void AnimatedFrameView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing restarts the schedule; hideEvent stops the timer.
    scheduleNextFrame();
}

void AnimatedFrameView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

void AnimatedFrameView::scheduleNextFrame() {
    if (frameCount() < 2 || !isOnScreen()) {
        m_timer.stop();
        return;
    }
    m_timer.start(millisecondsToNextFrame());
}

bool AnimatedFrameView::isOnScreen() {
    if (!isVisible())
        return false;
    QWindow* handle = window()->windowHandle();
    if (!handle)
        return false;
    // Removing before installing means repeated calls leave a single filter on the window.
    handle->removeEventFilter(this);
    handle->installEventFilter(this);
    return handle->isExposed();
}

bool AnimatedFrameView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && !m_timer.isActive())
        QTimer::singleShot(0, this, &AnimatedFrameView::scheduleNextFrame);
    return QWidget::eventFilter(watched, event);
}

} // namespace quorrel
