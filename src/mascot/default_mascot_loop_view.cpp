#include "mascot/default_mascot_loop_view.h"

#include "mascot/default_mascot_assets.h"

#include <QEvent>
#include <QPainter>
#include <QWindow>

namespace quorrel {

DefaultMascotLoopView::DefaultMascotLoopView(QWidget* parent) : DefaultMascotLoopView(loadFrames(), parent) {}

DefaultMascotLoopView::DefaultMascotLoopView(QList<QImage> frames, QWidget* parent)
    : QWidget(parent), m_frames(std::move(frames)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DefaultMascotLoopView::advance);
    m_cache.reset(int(m_frames.size()));
}

QList<QImage> DefaultMascotLoopView::loadFrames() {
    static const QList<QImage> frames = [] {
        QList<QImage> loaded;
        for (int n = 1; n <= maximumFrameCount; ++n) {
            const auto path = DefaultMascotAssets::resolve(
                QStringLiteral("Mascots/TovrinFramesV2/frame-%1.png").arg(n, 3, 10, QLatin1Char('0')));
            if (!path)
                continue;
            QImage image(*path);
            if (image.isNull())
                continue;
            loaded.append(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
        return loaded;
    }();
    return frames;
}

int DefaultMascotLoopView::frameIndex(qint64 elapsedMs, int frameCount) {
    if (frameCount <= 0)
        return 0;
    const qint64 ticks = std::max<qint64>(0, elapsedMs) * framesPerSecond / 1000;
    return int(ticks % frameCount);
}

int DefaultMascotLoopView::currentFrame() const {
    return frameIndex(m_clock.elapsed(), frameCount());
}

void DefaultMascotLoopView::paintEvent(QPaintEvent*) {
    if (m_frames.isEmpty())
        return;
    m_shown = currentFrame();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    m_cache.draw(painter, rect(), m_shown, m_frames.at(m_shown));
}

void DefaultMascotLoopView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleNextFrame();
}

void DefaultMascotLoopView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

// Wakes up once per frame change, at the moment the next twelfth of a second begins.
void DefaultMascotLoopView::scheduleNextFrame() {
    if (m_frames.size() < 2 || !isOnScreen()) {
        m_timer.stop();
        return;
    }
    const qint64 elapsed = m_clock.elapsed();
    const qint64 nextTick = elapsed * framesPerSecond / 1000 + 1;
    const qint64 due = (nextTick * 1000 + framesPerSecond - 1) / framesPerSecond;
    m_timer.start(int(std::max<qint64>(1, due - elapsed)));
}

void DefaultMascotLoopView::advance() {
    if (currentFrame() != m_shown)
        update();
    scheduleNextFrame();
}

} // namespace quorrel

namespace quorrel {

bool DefaultMascotLoopView::isOnScreen() {
    if (!isVisible())
        return false;
    QWindow* handle = window()->windowHandle();
    if (!handle)
        return false;
    // Woken again by the next expose of the window.
    handle->removeEventFilter(this);
    handle->installEventFilter(this);
    return handle->isExposed();
}

bool DefaultMascotLoopView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && !m_timer.isActive())
        QTimer::singleShot(0, this, &DefaultMascotLoopView::scheduleNextFrame);
    return QWidget::eventFilter(watched, event);
}

} // namespace quorrel
