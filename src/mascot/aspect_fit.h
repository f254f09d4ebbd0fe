// SPDX-License-Identifier: MIT
#pragma once

#include <QRectF>
#include <QSizeF>

namespace quorrel {

// The largest rectangle of `content`'s aspect ratio that fits in `bounds`, centred: letterboxed, never
// cropped.
inline QRectF aspectFit(QSizeF content, const QRectF& bounds) {
    if (content.isEmpty() || bounds.isEmpty())
        return {};
    const QSizeF size = content.scaled(bounds.size(), Qt::KeepAspectRatio);
    return {bounds.x() + (bounds.width() - size.width()) / 2,
            bounds.y() + (bounds.height() - size.height()) / 2, size.width(), size.height()};
}

} // namespace quorrel
