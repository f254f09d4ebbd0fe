// SPDX-License-Identifier: MIT
#include "mascot/mascot_video_view.h"
#include "mascot/media_backend.h"
#include "ui/video_first_frame.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quorrel;

// Runs with QT_MEDIA_BACKEND naming a backend that does not exist, the situation in which Qt 6.4 would abort
// on the first QMediaPlayer.
class TestMascotNoMediaBackend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With no usable media backend the view must build no player and stay fully transparent in its
    // middle, and first-frame extraction must still call back, with a null image, within two
    // seconds, so callers waiting on it are never left hanging.
    void videoSlotStaysClearAndTheAppRuns() {
        QVERIFY(!MediaBackend::isAvailable());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("clip.mp4"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file only has to exist; its bytes are not a video, so nothing in this test depends
        // on decoding.
        file.write("not a movie");
        file.close();

        MascotVideoView view(path);
        view.resize(120, 80);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(!view.hasPlayer());
        const QImage shot = view.grab().toImage();
        QCOMPARE(qAlpha(shot.pixel(60, 40)), 0);

        bool answered = false;
        // Starting from a non-null 1×1 image makes the final isNull check prove that the callback
        // delivered an empty image rather than never touching this one.
        QImage frame(1, 1, QImage::Format_ARGB32);
        VideoFirstFrame::extract(path, &view, [&](const QImage& image) {
            answered = true;
            frame = image;
        });
        QVERIFY(QTest::qWaitFor([&] { return answered; }, 2000));
        QVERIFY(frame.isNull());
    }
};

QTEST_MAIN(TestMascotNoMediaBackend)
#include "test_mascot_no_media_backend.moc"
