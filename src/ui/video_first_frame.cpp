// SPDX-License-Identifier: MIT
#include "ui/video_first_frame.h"

#include "mascot/mascot_video_view.h"
#include "mascot/media_backend.h"

#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace quorrel {

VideoFirstFrame::VideoFirstFrame(QObject* context, Done done) : QObject(context), m_done(std::move(done)) {}

void VideoFirstFrame::extract(const QString& path, QObject* context, Done done,
                              std::chrono::milliseconds timeout) {
    // The job is a child of context, so destroying context deletes the job and with it the player,
    // the sink and any pending timers.
    auto* job = new VideoFirstFrame(context, std::move(done));
    if (!MediaBackend::isAvailable()) {
        // This is deferred by a zero timer so the null result arrives after extract returns, as it
        // does on the other paths.
        QTimer::singleShot(0, job, [job] { job->finish({}); });
        return;
    }
    auto* player = new QMediaPlayer(job);
    auto* sink = new QVideoSink(job);
    player->setVideoSink(sink);
    connect(sink, &QVideoSink::videoFrameChanged, job, [job](const QVideoFrame& frame) {
        if (frame.isValid())
            job->finish(uprightImage(frame));
    });
    connect(player, &QMediaPlayer::errorOccurred, job, [job] { job->finish({}); });
    // Whichever comes first of a valid frame, an error or the timeout finishes the job. m_finished
    // makes every later call a no-op.
    QTimer::singleShot(timeout, job, [job] { job->finish({}); });
    player->setSource(QUrl::fromLocalFile(path));
    player->play();
}

void VideoFirstFrame::finish(const QImage& frame) {
    if (m_finished)
        return;
    m_finished = true;
    for (QMediaPlayer* player : findChildren<QMediaPlayer*>())
        player->stop();
    // The callback is moved out before deleteLater, which only deletes once control returns to the
    // event loop. The callback still runs after deletion is scheduled, and any repeated finish
    // finds nothing to call.
    Done done = std::move(m_done);
    deleteLater();
    if (done)
        done(frame);
}

} // namespace quorrel
