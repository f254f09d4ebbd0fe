// SPDX-License-Identifier: MIT
#include "ui/toggle_switch.h"

#include "look/theme.h"

#include <QPainter>

namespace quorrel {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // The size is fixed to sizeHint() once, so the switch never stretches in a layout.
    setFixedSize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track is inset 1px at the sides and 2px at the top and bottom. The knob is 4px shorter
    // than the track and sits 2px in from the end that matches the checked state. For example, a
    // 24px-high widget gives a 20px track and a 16px knob.
    const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? Theme::accent() : QColor(0, 0, 0, 50));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

} // namespace quorrel
