// SPDX-License-Identifier: MIT
#include "mascot/draggable_hosting_view.h"

#include <QMouseEvent>
#include <QWindow>

namespace quorrel {

DraggableHostingView::DraggableHostingView(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::NoDropShadowWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setWindowTitle(QStringLiteral("Quorrel"));
    setFocusPolicy(Qt::NoFocus);
}

// Reparenting hides a widget that was visible, so show() must follow setParent() for the content
// to appear at once.
void DraggableHostingView::setContent(QWidget* content) {
    m_content = content;
    content->setParent(this);
    // The content fills the window now, and resizeEvent keeps it filling the window after each
    // later resize.
    content->setGeometry(rect());
    content->show();
}

void DraggableHostingView::setAcceptsFocus(bool accepts) {
    // Changing the flag through the window keeps the window mapped (QWidget::setWindowFlags would hide it).
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
    else
        setWindowFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
}

bool DraggableHostingView::acceptsFocus() const {
    // Once the native window exists, its flags are the ones in force, and setAcceptsFocus changes
    // them there.
    if (const QWindow* window = windowHandle())
        return !(window->flags() & Qt::WindowDoesNotAcceptFocus);
    return !(windowFlags() & Qt::WindowDoesNotAcceptFocus);
}

void DraggableHostingView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        Q_EMIT contextMenuRequested(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // The window manager runs the move when it can. When startSystemMove() fails, the press offset
    // is kept for mouseMoveEvent: pressing at (500, 300) on a window whose top left is (400, 250)
    // gives (100, 50), and dragging to (520, 310) then moves the window to (420, 260).
    if (QWindow* window = windowHandle(); window && window->startSystemMove())
        return;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void DraggableHostingView::mouseMoveEvent(QMouseEvent* event) {
    // Moves by hand only after a press whose system move failed, and only while the left button is
    // still held.
    if (m_dragOffset && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *m_dragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void DraggableHostingView::mouseReleaseEvent(QMouseEvent* event) {
    // Any release ends a hand-driven move, so a later move without a press does nothing.
    m_dragOffset.reset();
    QWidget::mouseReleaseEvent(event);
}

void DraggableHostingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
}

} // namespace quorrel
