// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QWidget>

class QMediaPlayer;
class QVideoSink;
class QVideoFrame;

namespace quorrel {

// A user's video, played muted in an endless loop and painted into the widget fitted to its bounds
// (letterboxed, never cropped). When Qt has no media backend, or the file cannot be played, the view stays
// clear. Playback is paused while the view is hidden.
class MascotVideoView : public QWidget {
    Q_OBJECT
public:
    explicit MascotVideoView(const QString& path, QWidget* parent = nullptr);
    ~MascotVideoView() override;

    bool hasPlayer() const { return m_player != nullptr; }
    QImage currentFrame() const { return m_frame; }

Q_SIGNALS:
    void frameShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void takeFrame(const QVideoFrame& frame);

    QMediaPlayer* m_player = nullptr;
    QVideoSink* m_sink = nullptr;
    QImage m_frame;
};

// Applies the rotation and mirroring a video frame carries (phone videos are stored sideways).
QImage uprightImage(const QVideoFrame& frame);

} // namespace quorrel
