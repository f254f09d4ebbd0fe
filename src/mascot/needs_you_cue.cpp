// SPDX-License-Identifier: MIT
#include "mascot/needs_you_cue.h"

#include <QPainter>
#include <QPainterPath>

namespace quorrel {

namespace {

// The bubble of MascotNeedsInput.svg, in its own units around the circle's centre.
void paintBubble(QPainter& painter) {
    const QColor fill(0xff, 0x9f, 0x1c);
    const QColor rim(0xc4, 0x6a, 0x00);
    QPainterPath tail;
    tail.moveTo(-14, 14);
    tail.lineTo(-24, 28);
    tail.lineTo(-2, 19);
    tail.closeSubpath();
    painter.setPen(QPen(rim, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(fill);
    painter.drawPath(tail);
    painter.drawEllipse(QPointF(0, 0), 22, 22);
    // Where the tail meets the circle, the rim gives way.
    QPainterPath joint;
    joint.moveTo(-15, 12);
    joint.lineTo(-20, 22);
    joint.lineTo(-6, 16);
    joint.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.drawPath(joint);
    QPainterPath mark;
    mark.moveTo(-7, -6);
    mark.quadTo(-7, -13, 0, -13);
    mark.quadTo(8, -13, 8, -6);
    mark.quadTo(8, -1, 1, 2);
    mark.lineTo(1, 5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 4.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(mark);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(1, 12), 3, 3);
}

} // namespace

NeedsYouCue::NeedsYouCue(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(side, side);
}

void NeedsYouCue::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    if (m_bubble.isNull() || m_pixelRatio != ratio) {
        m_pixelRatio = ratio;
        m_bubble = QPixmap((QSizeF(side, side) * ratio).toSize());
        m_bubble.fill(Qt::transparent);
        m_bubble.setDevicePixelRatio(ratio);
        QPainter painter(&m_bubble);
        painter.setRenderHint(QPainter::Antialiasing);
        // The art's bubble spans 50 x 54 units around its centre; it fits the widget with a little margin.
        painter.translate(side / 2.0 + 1, side / 2.0 - 3);
        paintBubble(painter);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_bubble);
}

} // namespace quorrel
