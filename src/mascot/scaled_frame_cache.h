// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QList>
#include <QPainter>
#include <QRectF>

namespace quorrel {

// Draws still frames fitted into a widget. A frame is scaled once per target size and kept, so an animation
// that repaints several times a second only blits pixels (and a frame already at its target size is drawn as
// it is).
class ScaledFrameCache {
public:
    void reset(int frameCount) {
        m_scaled = QList<QImage>(frameCount);
        m_target = {};
    }

    void draw(QPainter& painter, const QRectF& bounds, int index, const QImage& frame);

private:
    QList<QImage> m_scaled;
    QSize m_target;
};

} // namespace quorrel
