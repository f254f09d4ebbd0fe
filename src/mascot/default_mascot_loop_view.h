// SPDX-License-Identifier: MIT
#pragma once

#include "mascot/animated_frame_view.h"
#include "mascot/mascot_frame_strip.h"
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
    DefaultMascotLoopView(const QList<QImage>& frames, QWidget* parent);

    // The built-in frames frame-001 ... frame-049 that exist and decode, in order, decoded anew on each call.
    // A loop view keeps them compactly (MascotFrameStrip); the built-in loop's is made once per process and
    // shared by every view.
    static QList<QImage> loadFrames();

    // The frame shown `elapsedMs` after the loop started: whole twelfths of a second, modulo the frame count.
    // A negative time (the clock cannot go back, but a caller might) counts as 0.
    static int frameIndex(qint64 elapsedMs, int frameCount);

    // The bounding box of the pixels in which two frames of the same size differ (empty when they are equal).
    static QRect difference(const QImage& a, const QImage& b);

    int frameCount() const override { return int(m_loop.frames.size()); }
    int currentFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    int millisecondsToNextFrame() const override;
    void advance() override;

private:
    // The part of the view that changes from one frame to the next, or the whole view.
    QRect changedArea(int from, int to) const;

    struct Loop {
        MascotFrameStrip frames;
        // changes[i]: pixels that differ between frame i and frame i + 1 (wrapping), in frame coordinates.
        QList<QRect> changes;
    };
    DefaultMascotLoopView(Loop loop, QWidget* parent);
    static Loop makeLoop(const QList<QImage>& frames);
    static const Loop& builtInLoop();

    Loop m_loop; // implicitly shared images: copies of the built-in loop share its pixels
    int m_shown = -1;
    int m_requested = -1;
    ScaledFrameCache m_cache;
};

} // namespace quorrel
