// SPDX-License-Identifier: MIT
#include "mascot/default_mascot_loop_view.h"

#include "look/built_in_resource.h"
#include "mascot/aspect_fit.h"
#include "mascot/default_mascot_assets.h"

#include <QPainter>

namespace quorrel {

DefaultMascotLoopView::DefaultMascotLoopView(QWidget* parent)
    : DefaultMascotLoopView(builtInLoop(), parent) {}

DefaultMascotLoopView::DefaultMascotLoopView(const QList<QImage>& frames, QWidget* parent)
    : DefaultMascotLoopView(makeLoop(frames), parent) {}

DefaultMascotLoopView::DefaultMascotLoopView(Loop loop, QWidget* parent)
    : AnimatedFrameView(parent), m_loop(std::move(loop)) {
    m_cache.reset(int(m_loop.frames.size()));
}

DefaultMascotLoopView::Loop DefaultMascotLoopView::makeLoop(const QList<QImage>& frames) {
    Loop loop;
    for (qsizetype i = 0; i < frames.size(); ++i)
        loop.changes.append(difference(frames.at(i), frames.at((i + 1) % frames.size())));
    loop.frames = MascotFrameStrip(frames);
    return loop;
}

// Decoded and compacted once per process; the whole frames are let go once the strip holds them.
const DefaultMascotLoopView::Loop& DefaultMascotLoopView::builtInLoop() {
    static const Loop loop = makeLoop(loadFrames());
    return loop;
}

QRect DefaultMascotLoopView::difference(const QImage& a, const QImage& b) {
    return MascotFrameStrip::difference(a, b);
}

// Only the changed pixels are repainted: that spares the status pill below the mascot and most of the window.
QRect DefaultMascotLoopView::changedArea(int from, int to) const {
    if (from < 0 || from >= frameCount() || to != (from + 1) % frameCount())
        return rect();
    const QRect change = m_loop.changes.at(from);
    if (change.isEmpty())
        return {};
    const QSize frame = m_loop.frames.frameSize();
    const QRectF target = aspectFit(frame, rect());
    const qreal sx = target.width() / frame.width();
    const qreal sy = target.height() / frame.height();
    return QRectF(target.x() + change.x() * sx, target.y() + change.y() * sy, change.width() * sx,
                  change.height() * sy)
        .toAlignedRect()
        .adjusted(-1, -1, 1, 1);
}

QList<QImage> DefaultMascotLoopView::loadFrames() {
    QList<QImage> loaded;
    for (int n = 1; n <= maximumFrameCount; ++n) {
        const auto path = resolveBuiltInResource(
            QStringLiteral("Mascots/TovrinFramesV2/frame-%1.png").arg(n, 3, 10, QLatin1Char('0')));
        if (!path)
            continue;
        QImage image(*path);
        if (image.isNull())
            continue;
        loaded.append(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    return loaded;
}

int DefaultMascotLoopView::frameIndex(qint64 elapsedMs, int frameCount) {
    if (frameCount <= 0)
        return 0;
    const qint64 ticks = std::max<qint64>(0, elapsedMs) * framesPerSecond / 1000;
    return int(ticks % frameCount);
}

int DefaultMascotLoopView::currentFrame() const {
    return frameIndex(elapsedMs(), frameCount());
}

void DefaultMascotLoopView::paintEvent(QPaintEvent*) {
    if (m_loop.frames.isEmpty())
        return;
    // The frame an update was asked for, so that the repainted area matches it.
    m_shown = m_requested >= 0 ? m_requested : currentFrame();
    m_requested = -1;
    QPainter painter(this);
    // At the frames' own size (the usual case) they are drawn from the strip as they are; scaled ones are
    // put together once per size and cached.
    const QRectF target = aspectFit(m_loop.frames.frameSize(), rect());
    if ((target.size() * devicePixelRatioF()).toSize() == m_loop.frames.frameSize() &&
        !m_loop.frames.changingArea().isEmpty()) {
        m_loop.frames.draw(painter, target.topLeft().toPoint(), m_shown);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    m_cache.draw(painter, rect(), m_shown, m_loop.frames.frame(m_shown));
}

// The moment the next twelfth of a second begins.
int DefaultMascotLoopView::millisecondsToNextFrame() const {
    const qint64 elapsed = elapsedMs();
    const qint64 nextTick = elapsed * framesPerSecond / 1000 + 1;
    const qint64 due = (nextTick * 1000 + framesPerSecond - 1) / framesPerSecond;
    return int(std::max<qint64>(1, due - elapsed));
}

void DefaultMascotLoopView::advance() {
    const int next = currentFrame();
    if (next != m_shown) {
        const QRect area = changedArea(m_shown, next);
        if (area.isEmpty()) {
            m_shown = next; // nothing to draw: the frames are identical
        } else {
            m_requested = next;
            update(area);
        }
    }
}

} // namespace quorrel
