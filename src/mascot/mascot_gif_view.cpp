// SPDX-License-Identifier: MIT
#include "mascot/mascot_gif_view.h"

#include "mascot/gif_frame_delays.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <cmath>

namespace quorrel {

MascotGIFView::MascotGIFView(QList<GIFFrame> frames, QWidget* parent)
    : AnimatedFrameView(parent), m_frames(std::move(frames)) {
    m_cache.reset(int(m_frames.size()));
}

QList<GIFFrame> MascotGIFView::loadFrames(const QString& path) {
    QList<GIFFrame> frames;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    QByteArray data = file.readAll();
    // The delays are read from the raw bytes. The same bytes are then decoded from memory, so the
    // file is read once.
    const QList<std::optional<int>> fileDelays = gifFrameDelays(data);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    for (int index = 0;; ++index) {
        if (!reader.canRead())
            break;
        QImage image = reader.read();
        if (image.isNull())
            break; // the decoder cannot go on past a broken frame
        double delay = defaultDelay;
        // A delay listed for this image, in hundredths, wins (7 gives 0.07 s). A listed image with
        // no delay keeps 0.1 s. Only images beyond the parsed list use the reader's delay in
        // milliseconds, and only when it is positive.
        if (index < fileDelays.size()) {
            if (fileDelays.at(index))
                delay = *fileDelays.at(index) / 100.0;
        } else if (reader.nextImageDelay() > 0) {
            delay = reader.nextImageDelay() / 1000.0;
        }
        // A file delay of 0, 1 or 2 hundredths ends up as 0.02 s.
        if (delay <= minimumDelay)
            delay = minimumDelay;
        frames.append({image.convertToFormat(QImage::Format_ARGB32_Premultiplied), delay});
        // A format without animation yields its first image only.
        if (!reader.supportsAnimation())
            break;
    }
    return frames;
}

int MascotGIFView::frameIndex(double elapsed, const QList<GIFFrame>& frames) {
    if (frames.isEmpty())
        return 0;
    double total = 0;
    for (const GIFFrame& frame : frames)
        total += frame.delay;
    // The negated test also turns a NaN total into frame 0.
    if (!(total > 0))
        return 0;
    // With delays 0.1, 0.2 and 0.1 (total 0.4), an elapsed 0.95 leaves t = 0.15. That is past
    // frame 0 (t becomes 0.05) and inside frame 1, so the result is 1. A negative elapsed gives a
    // negative t, which stops at frame 0.
    double t = std::fmod(elapsed, total);
    for (int i = 0; i < frames.size(); ++i) {
        if (t < frames.at(i).delay)
            return i;
        t -= frames.at(i).delay;
    }
    // Reached when rounding leaves t at or past the end of the last frame.
    return int(frames.size()) - 1;
}

double MascotGIFView::timeToNextFrame(double elapsed, const QList<GIFFrame>& frames) {
    double total = 0;
    for (const GIFFrame& frame : frames)
        total += frame.delay;
    if (!(total > 0))
        return defaultDelay;
    // With the same delays, an elapsed 0.95 gives t = 0.15. The frame ends run 0.1, then 0.3, so
    // 0.15 s remain.
    const double t = std::fmod(std::max(0.0, elapsed), total);
    double end = 0;
    for (const GIFFrame& frame : frames) {
        end += frame.delay;
        if (t < end)
            return end - t;
    }
    return total - t;
}

void MascotGIFView::paintEvent(QPaintEvent*) {
    if (m_frames.isEmpty())
        return;
    // Records the frame painted, which advance() compares against.
    m_shown = frameIndex(elapsed(), m_frames);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    m_cache.draw(painter, rect(), m_shown, m_frames.at(m_shown).image);
}

int MascotGIFView::millisecondsToNextFrame() const {
    // Rounds up so the timer does not fire just before the change. The wait is never under 34 ms,
    // which keeps repaints below 30 a second.
    const int wait = int(std::ceil(timeToNextFrame(elapsed(), m_frames) * 1000));
    return std::max(minimumRedrawMs, wait);
}

void MascotGIFView::advance() {
    // Repaints only when the clock has moved to another frame.
    if (frameIndex(elapsed(), m_frames) != m_shown)
        update();
}

} // namespace quorrel
