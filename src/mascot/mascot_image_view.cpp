// SPDX-License-Identifier: MIT
#include "mascot/mascot_image_view.h"

#include <QPainter>

namespace quorrel {

MascotImageView::MascotImageView(QImage image, QWidget* parent)
    : QWidget(parent), m_image(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Clicks pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // One slot, matching frame index 0 in paintEvent.
    m_cache.reset(1);
}

void MascotImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    m_cache.draw(painter, rect(), 0, m_image);
}

} // namespace quorrel
