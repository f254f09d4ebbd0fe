// SPDX-License-Identifier: MIT
#pragma once

#include "mascot/animated_frame_view.h"
#include "mascot/scaled_frame_cache.h"

#include <QImage>
#include <QList>

namespace quorrel {

// The built-in Sprocklet loop: 49 frames at 12 frames a second, the same for every state (the status pill
// says which state it is). It repaints only when the frame changes and runs no timer while it has fewer than
// two frames or is not visible.
class DefaultMascotLoopView : public AnimatedFrameView {
    Q_OBJECT
public:
    static constexpr int framesPerSecond = 12;
    static constexpr int maximumFrameCount = 49;

    explicit DefaultMascotLoopView(QWidget* parent = nullptr);
    DefaultMascotLoopView(QList<QImage> frames, QWidget* parent);

    // The built-in frames frame-001 ... frame-049 that exist and decode, in order. Decoded once per process
    // and shared (the images are implicitly shared, so every loop view uses the same pixels).
    static QList<QImage> loadFrames();

    // The frame shown `elapsedMs` after the loop started: whole twelfths of a second, modulo the frame count.
    // A negative time (the clock cannot go back, but a caller might) counts as 0.
    static int frameIndex(qint64 elapsedMs, int frameCount);

    // The bounding box of the pixels in which two frames of the same size differ (empty when they are equal).
    static QRect difference(const QImage& a, const QImage& b);

    int frameCount() const override { return int(m_frames.size()); }
    int currentFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    int millisecondsToNextFrame() const override;
    void advance() override;

private:
    // The part of the view that changes from one frame to the next, or the whole view.
    QRect changedArea(int from, int to) const;

    QList<QImage> m_frames;
    // changes[i]: pixels that differ between frame i and frame i + 1 (wrapping), in frame coordinates.
    QList<QRect> m_changes;
    int m_shown = -1;
    int m_requested = -1;
    ScaledFrameCache m_cache;
};

} // namespace quorrel
