// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>

class QPainter;

namespace quorrel {

// The frames of a loop held compactly: the first frame whole, and of every frame only the rectangle in which
// any frame differs from the first. The built-in loop moves within 132 x 167 of its 360 x 203 pixels, so this
// keeps about a third of the decoded frames' memory (4.6 instead of 14.3 MB). Frames of differing sizes are
// kept whole.
class MascotFrameStrip {
public:
    MascotFrameStrip() = default;
    explicit MascotFrameStrip(const QList<QImage>& frames);

    qsizetype size() const { return m_parts.size(); }
    bool isEmpty() const { return m_parts.isEmpty(); }
    // The size of frame 0 (every frame's when they share one).
    QSize frameSize() const { return m_frameSize; }
    // The part of the frames that changes (empty when they are kept whole).
    QRect changingArea() const { return m_area; }

    // The bounding box of the pixels in which two frames differ: empty when they are equal, the whole of
    // both when their sizes or formats differ.
    static QRect difference(const QImage& a, const QImage& b);

    // Frame `index` whole, put together (an empty image for an index out of range).
    QImage frame(int index) const;
    // Draws frame `index` unscaled with its top left corner at `topLeft`, without putting it together.
    void draw(QPainter& painter, QPoint topLeft, int index) const;

private:
    QImage m_base;         // frame 0, when the frames share a size
    QRect m_area;          // where the parts go on the base
    QList<QImage> m_parts; // each frame's changing area, or the whole frame
    QSize m_frameSize;
};

} // namespace quorrel
