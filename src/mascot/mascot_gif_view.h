#pragma once

#include "mascot/scaled_frame_cache.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QTimer>
#include <QWidget>

namespace quorrel {

// One decoded GIF frame and how long it stays, in seconds.
struct GIFFrame {
    QImage image;
    double delay = 0.1;
};

// A user's animated GIF. Frames are decoded once, when the view is made; it repaints only when the frame
// changes, never more than 30 times a second, and runs no timer for a single frame or while hidden.
class MascotGIFView : public QWidget {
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

    int frameCount() const { return int(m_frames.size()); }
    bool isAnimating() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    double elapsed() const { return m_clock.elapsed() / 1000.0; }
    void scheduleNextFrame();
    void advance();
    // False while the window is hidden or the window system does not show it (unmapped, minimised).
    bool isOnScreen();

    QList<GIFFrame> m_frames;
    QElapsedTimer m_clock;
    QTimer m_timer;
    int m_shown = -1;
    ScaledFrameCache m_cache;
};

} // namespace quorrel
