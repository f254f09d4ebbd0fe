// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QObject>
#include <chrono>
#include <functional>

namespace quorrel {

// Reads the first frame of a video (upright, with the file's rotation applied) for a thumbnail. The answer
// comes later on the calling thread, exactly once: the frame, or a null image when the file cannot be
// decoded, no media backend exists, or nothing arrived within the timeout. Nothing is delivered once
// `context` is destroyed.
class VideoFirstFrame : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const QImage& frame)>;

    static void extract(const QString& path, QObject* context, Done done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    VideoFirstFrame(QObject* context, Done done);
    void finish(const QImage& frame);

    Done m_done;
    bool m_finished = false;
};

} // namespace quorrel
