// SPDX-License-Identifier: MIT
#pragma once

#include "mascot/animated_frame_view.h"
#include "mascot/scaled_frame_cache.h"

#include <QImage>
#include <QList>

namespace quorrel {

// One decoded GIF frame and how long it stays, in seconds.
struct GIFFrame {
    QImage image;
    double delay = 0.1;
};

// A user's animated GIF. Frames are decoded once, when the view is made; it repaints only when the frame
// changes, never more than 30 times a second, and runs no timer for a single frame or while hidden.
class MascotGIFView : public AnimatedFrameView {
    Q_OBJECT
public:
    static constexpr double minimumDelay = 0.02;
    static constexpr double defaultDelay = 0.1;
    static constexpr int minimumRedrawMs = 1000 / 30 + 1;

    MascotGIFView(QList<GIFFrame> frames, QWidget* parent = nullptr);

    // Every frame of the file that decodes, in order, with its delay: the file's own delay, 0.1 s when a
    // frame has none, and never less than 0.02 s. Nothing when the file cannot be read.
    static QList<GIFFrame> loadFrames(const QString& path);

    // The frame on screen `elapsed` seconds after the animation started; 0 without frames or total time.
    static int frameIndex(double elapsed, const QList<GIFFrame>& frames);

    // Seconds from `elapsed` until the frame changes (for a list whose delays sum to more than 0).
    static double timeToNextFrame(double elapsed, const QList<GIFFrame>& frames);

    int frameCount() const override { return int(m_frames.size()); }

protected:
    void paintEvent(QPaintEvent* event) override;
    int millisecondsToNextFrame() const override;
    void advance() override;

private:
    double elapsed() const { return elapsedMs() / 1000.0; }

    QList<GIFFrame> m_frames;
    int m_shown = -1;
    ScaledFrameCache m_cache;
};

} // namespace quorrel
