// SPDX-License-Identifier: MIT
#include "mascot/mascot_frame_strip.h"

#include <QPainter>

#include <algorithm>

namespace quorrel {

QRect MascotFrameStrip::difference(const QImage& a, const QImage& b) {
    // Pixels are compared as 32-bit words, so only same-size, same-format 32-bit images are
    // scanned. Otherwise the result covers both images: 100 x 50 against 80 x 60 gives (0, 0, 100
    // x 60).
    if (a.size() != b.size() || a.format() != b.format() || a.depth() != 32)
        return QRect(QPoint(0, 0), a.size().expandedTo(b.size()));
    // The bounds start inverted, so the first differing pixel sets all four. When no pixel
    // differs, bottom stays -1 and the result is empty.
    int top = a.height(), bottom = -1, left = a.width(), right = -1;
    for (int y = 0; y < a.height(); ++y) {
        const auto* lineA = reinterpret_cast<const quint32*>(a.constScanLine(y));
        const auto* lineB = reinterpret_cast<const quint32*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (lineA[x] != lineB[x]) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    // A rectangle built from two points includes both corners, so a single differing pixel at (3,
    // 4) gives a 1 x 1 rectangle.
    return bottom < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

MascotFrameStrip::MascotFrameStrip(const QList<QImage>& frames) {
    if (frames.isEmpty())
        return;
    m_frameSize = frames.first().size();
    const QImage::Format format = frames.first().format();
    // The compact form needs a 32-bit frame 0 and every frame of the same size and format.
    // Otherwise frames are kept whole and m_base stays null, which frame() and draw() check.
    const bool alike =
        frames.first().depth() == 32 && std::all_of(frames.cbegin(), frames.cend(), [&](const QImage& f) {
            return f.size() == m_frameSize && f.format() == format;
        });
    if (!alike) {
        m_parts = frames;
        return;
    }
    m_base = frames.first();
    for (const QImage& frame : frames)
        m_area |= difference(m_base, frame);
    for (const QImage& frame : frames)
        m_parts.append(m_area.isEmpty() ? QImage() : frame.copy(m_area));
}

QImage MascotFrameStrip::frame(int index) const {
    if (index < 0 || index >= m_parts.size())
        return {};
    if (m_base.isNull())
        return m_parts.at(index);
    if (m_area.isEmpty())
        return m_base;
    QImage whole = m_base.copy();
    QPainter painter(&whole);
    // Source mode replaces the area's pixels, alpha included, rather than blending over the base.
    // This keeps a part's transparent pixels transparent.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(m_area.topLeft(), m_parts.at(index));
    return whole;
}

void MascotFrameStrip::draw(QPainter& painter, QPoint topLeft, int index) const {
    if (index < 0 || index >= m_parts.size())
        return;
    if (m_base.isNull()) {
        painter.drawImage(topLeft, m_parts.at(index));
        return;
    }
    // The base shows around the changing area; the part covers the area whole (its transparent pixels are
    // the frame's own), so the base must not show through it.
    const QRect area = m_area.translated(topLeft);
    if (m_area.isEmpty()) {
        painter.drawImage(topLeft, m_base);
        return;
    }
    painter.save();
    // The clip leaves out the changing area, cut down further by any clip the caller set.
    // restore() brings that clip back before the part is drawn.
    QRegion around = QRegion(QRect(topLeft, m_frameSize)).subtracted(area);
    if (painter.hasClipping())
        around &= painter.clipRegion();
    painter.setClipRegion(around);
    painter.drawImage(topLeft, m_base);
    painter.restore();
    painter.drawImage(area.topLeft(), m_parts.at(index));
}

} // namespace quorrel
