// SPDX-License-Identifier: MIT
#include "mascot/scaled_frame_cache.h"

#include "mascot/aspect_fit.h"

#include <QPaintDevice>

namespace quorrel {

void ScaledFrameCache::draw(QPainter& painter, const QRectF& bounds, int index, const QImage& frame) {
    if (frame.isNull() || index < 0 || index >= m_scaled.size())
        return;
    const QRectF target = aspectFit(frame.size(), bounds);
    if (target.isEmpty())
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (target.size() * dpr).toSize();
    // Frames are drawn unscaled at whole pixels, which keeps the raster engine on its plain blending path (a
    // smooth-transform hint or a fractional position sends every line through the general span pipeline).
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (pixels == frame.size()) {
        painter.drawImage(target.topLeft().toPoint(), frame);
        return;
    }
    if (pixels != m_target) {
        m_scaled = QList<QImage>(m_scaled.size());
        m_target = pixels;
    }
    QImage& scaled = m_scaled[index];
    if (scaled.isNull()) {
        scaled = frame.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
    }
    painter.drawImage(target.topLeft().toPoint(), scaled);
}

} // namespace quorrel
