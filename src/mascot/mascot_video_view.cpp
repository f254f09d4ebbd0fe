// SPDX-License-Identifier: MIT
#include "mascot/mascot_video_view.h"

#include "mascot/aspect_fit.h"
#include "mascot/media_backend.h"

#include <QMediaPlayer>
#include <QPainter>
#include <QTransform>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace quorrel {

QImage uprightImage(const QVideoFrame& frame) {
    // A frame that does not convert yields a null image, which paintEvent skips.
    QImage image = frame.toImage();
    if (image.isNull())
        return image;
    QTransform transform;
    const int angle = int(frame.rotationAngle());
    if (angle != 0)
        transform.rotate(angle);
    if (frame.mirrored())
        transform.scale(-1, 1);
    // transformed() moves the result back into positive coordinates. A 90° rotation turns a 1920 x
    // 1080 frame into a 1080 x 1920 image.
    if (!transform.isIdentity())
        image = image.transformed(transform);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

MascotVideoView::MascotVideoView(const QString& path, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without a media backend there is no player: hasPlayer() is false and nothing is ever
    // painted.
    if (!MediaBackend::isAvailable())
        return;
    m_player = new QMediaPlayer(this);
    m_sink = new QVideoSink(this);
    // No audio output is attached: the mascot is always silent.
    m_player->setVideoSink(m_sink);
    // Without this the video would stop after one pass.
    m_player->setLoops(QMediaPlayer::Infinite);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &MascotVideoView::takeFrame);
    m_player->setSource(QUrl::fromLocalFile(path));
}

MascotVideoView::~MascotVideoView() {
    if (m_player)
        m_player->stop();
}

void MascotVideoView::takeFrame(const QVideoFrame& frame) {
    // Frames arriving while hidden are dropped, and the last accepted image stays for the next
    // paint.
    if (!isVisible() || !frame.isValid())
        return;
    m_frame = uprightImage(frame);
    update();
    Q_EMIT frameShown();
}

void MascotVideoView::paintEvent(QPaintEvent*) {
    if (m_frame.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Draws into the rectangle aspectFit returns for the frame's size within the widget.
    painter.drawImage(aspectFit(m_frame.size(), rect()), m_frame);
}

void MascotVideoView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The constructor only sets the source, so playback first starts when the view is shown.
    if (m_player)
        m_player->play();
}

void MascotVideoView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Pausing, not stopping, lets playback resume where it was when shown again.
    if (m_player)
        m_player->pause();
}

} // namespace quorrel
