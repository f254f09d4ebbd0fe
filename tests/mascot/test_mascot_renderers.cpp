// SPDX-License-Identifier: MIT
#include "app/mascot_asset_store.h"
#include "gif_writer.h"
#include "look/gui_resources.h"
#include "mascot/animated_mascot_view.h"
#include "mascot/default_mascot_loop_view.h"
#include "mascot/gif_frame_delays.h"
#include "mascot/mascot_gif_view.h"
#include "mascot/mascot_image_view.h"
#include "mascot/mascot_video_view.h"
#include "mascot/static_mascot_view.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quorrel;
using quorrel::test::GifFrame;
using quorrel::test::makeGif;

namespace {

// Builds blank 2×2 frames whose only meaningful field is the delay in seconds, so the frame-index
// and next-frame tests depend on timing alone.
QList<GIFFrame> framesWithDelays(const QList<double>& delays) {
    QList<GIFFrame> frames;
    for (double delay : delays)
        frames.append({QImage(2, 2, QImage::Format_ARGB32_Premultiplied), delay});
    return frames;
}

// Each frame gets its own hue, stepping 30 degrees (0, 30, 60 for three frames), so neighbouring
// frames always differ and the loop has something to repaint; hues repeat only after twelve
// frames.
QList<QImage> solidFrames(int count) {
    QList<QImage> frames;
    for (int i = 0; i < count; ++i) {
        QImage image(36, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor::fromHsv(i * 30 % 360, 200, 200));
        frames.append(image);
    }
    return frames;
}

// QVERIFY inside this helper returns from the helper, not from the calling test, so the caller
// keeps running after a failed open and fails later on what it reads back.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    // Returning false lets every event through, so counting never changes what the widget paints.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Offers no still for any state, so a StaticMascotView built on it has no picture to show.
class FakeStills : public MascotAssetProviding {
public:
    std::optional<QString> imageURL(AgentSessionState) const override { return std::nullopt; }
};

} // namespace

class TestMascotRenderers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initGuiResources(); }

    // Worked rows: delays 0.1, 0.2, 0.3 total 0.6 s; 0.25 falls in [0.1, 0.3) so frame 1, 0.65
    // wraps to 0.05 so frame 0, and 0.59 is still frame 2. A time exactly on a boundary belongs to
    // the later frame, and a zero total, an empty list or a negative time all give 0.
    void gifFrameIndex_data() {
        QTest::addColumn<QList<double>>("delays");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<int>("index");
        QTest::newRow("inside the second frame") << QList<double>{0.1, 0.2, 0.3} << 0.25 << 1;
        QTest::newRow("wraps around the total") << QList<double>{0.1, 0.2, 0.3} << 0.65 << 0;
        QTest::newRow("last frame") << QList<double>{0.1, 0.2, 0.3} << 0.59 << 2;
        QTest::newRow("whole multiple of the total") << QList<double>{0.25, 0.5} << 1.5 << 0;
        QTest::newRow("frame boundary starts the next frame") << QList<double>{0.25, 0.5} << 0.25 << 1;
        QTest::newRow("delays summing to zero") << QList<double>{0.0, 0.0} << 3.0 << 0;
        QTest::newRow("no frames") << QList<double>{} << 1.0 << 0;
        QTest::newRow("negative time stays in range") << QList<double>{0.1, 0.2} << -0.05 << 0;
    }
    void gifFrameIndex() {
        QFETCH(QList<double>, delays);
        QFETCH(double, elapsed);
        QFETCH(int, index);
        QCOMPARE(MascotGIFView::frameIndex(elapsed, framesWithDelays(delays)), index);
    }

    void gifDelaysComeFromTheFile() {
        // No graphic control extension, 0, 0.01 s and 0.25 s.
        const QByteArray gif = makeGif({GifFrame{Qt::red, std::nullopt}, GifFrame{Qt::green, 0},
                                        GifFrame{Qt::blue, 1}, GifFrame{Qt::white, 25}});
        // gifFrameDelays reports the raw centisecond values from each graphic control extension,
        // and nullopt for a frame that has none.
        QCOMPARE(gifFrameDelays(gif), (QList<std::optional<int>>{std::nullopt, 0, 1, 25}));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("anim.gif"));
        writeFile(path, gif);
        // loadFrames turns those into seconds: a missing delay becomes 0.1, zero and one
        // centisecond are both raised to 0.02, and 25 becomes 0.25.
        const QList<GIFFrame> frames = MascotGIFView::loadFrames(path);
        QCOMPARE(frames.size(), 4);
        QCOMPARE(frames.at(0).delay, 0.1);  // no delay: 10 frames a second
        QCOMPARE(frames.at(1).delay, 0.02); // floored
        QCOMPARE(frames.at(2).delay, 0.02); // floored
        QCOMPARE(frames.at(3).delay, 0.25);
        QCOMPARE(frames.at(0).image.pixelColor(1, 1), QColor(Qt::red));
        QCOMPARE(frames.at(3).image.pixelColor(1, 1), QColor(Qt::white));
    }

    void gifThatCannotBeReadHasNoFrames() {
        QTemporaryDir dir;
        const QString broken = dir.filePath(QStringLiteral("broken.gif"));
        writeFile(broken, QByteArray("GIF89a this is not a picture"));
        QVERIFY(MascotGIFView::loadFrames(broken).isEmpty());
        QVERIFY(MascotGIFView::loadFrames(dir.filePath(QStringLiteral("missing.gif"))).isEmpty());
        QVERIFY(gifFrameDelays(QByteArray("GIF89a")).isEmpty());
        // A truncated file lists the images before the damage.
        const QByteArray gif = makeGif({GifFrame{Qt::red, 5}, GifFrame{Qt::green, 7}});
        // Dropping the last 12 bytes of this 4×4 GIF removes the trailer, the block terminator and
        // the second image's ten data bytes, yet leaves that image's delay-7 extension; the
        // expected list shows a delay is reported only for an image that is complete.
        QCOMPARE(gifFrameDelays(gif.left(gif.size() - 12)), (QList<std::optional<int>>{5}));
    }

    // The rows pin a step of about 83.3 ms, twelve frames a second: 83 ms is still frame 0 and 84
    // ms is frame 1, 1000 ms gives 12, and 4084 ms reaches index 49, which wraps to 0 with 49
    // frames. No frames or a negative time give 0.
    void defaultLoopFrameIndex_data() {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::newRow("start") << qint64(0) << 49 << 0;
        QTest::newRow("just before the second frame") << qint64(83) << 49 << 0;
        QTest::newRow("second frame") << qint64(84) << 49 << 1;
        QTest::newRow("one second") << qint64(1000) << 49 << 12;
        QTest::newRow("wraps after 49 frames") << qint64(4084) << 49 << 0;
        QTest::newRow("no frames") << qint64(500) << 0 << 0;
        QTest::newRow("clock set back") << qint64(-500) << 49 << 0;
    }
    void defaultLoopFrameIndex() {
        QFETCH(qint64, elapsedMs);
        QFETCH(int, count);
        QFETCH(int, index);
        QCOMPARE(DefaultMascotLoopView::frameIndex(elapsedMs, count), index);
    }

    // The loop repaints only what changes between two frames.
    void frameDifference() {
        QImage a(40, 30, QImage::Format_ARGB32_Premultiplied);
        a.fill(Qt::transparent);
        QImage b = a;
        // Identical images differ nowhere, so the result is an empty rectangle rather than a
        // zero-sized one at some position.
        QCOMPARE(DefaultMascotLoopView::difference(a, b), QRect());
        b.setPixelColor(5, 7, Qt::red);
        b.setPixelColor(20, 9, Qt::red);
        // The rectangle is the smallest one holding every changed pixel, with both corners
        // included: (5, 7) to (20, 9).
        QCOMPARE(DefaultMascotLoopView::difference(a, b), QRect(QPoint(5, 7), QPoint(20, 9)));
        // When the sizes differ, the whole area of the first image (40×30) counts as changed.
        QCOMPARE(DefaultMascotLoopView::difference(a, QImage(10, 10, QImage::Format_ARGB32_Premultiplied)),
                 QRect(0, 0, 40, 30));
        // The built-in loop changes every frame, but never the whole picture.
        const QList<QImage> frames = DefaultMascotLoopView::loadFrames();
        const QRect change = DefaultMascotLoopView::difference(frames.at(0), frames.at(1));
        QVERIFY(!change.isEmpty());
        QVERIFY(change.width() < 360 && change.height() < 203);
    }

    void builtInLoopHas49TransparentFrames() {
        const QList<QImage> frames = DefaultMascotLoopView::loadFrames();
        QCOMPARE(frames.size(), 49);
        for (const QImage& frame : frames) {
            QCOMPARE(frame.size(), QSize(360, 203));
            QCOMPARE(qAlpha(frame.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(frame.pixel(180, 100)), 255); // Sprocklet's face
        }
        QVERIFY(frames.first() != frames.at(35)); // it moves (and blinks)
    }

    // The loop runs only while shown and only with two frames or more, and never repaints faster than 12
    // times a second.
    void defaultLoopTimerFollowsVisibility() {
        QWidget window;
        window.resize(360, 203);
        auto* loop = new DefaultMascotLoopView(solidFrames(3), &window);
        loop->resize(360, 203);
        QVERIFY(!loop->isAnimating());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(QTest::qWaitFor([&] { return loop->isAnimating(); }));

        PaintCounter counter;
        // The filter is installed only after the loop has started, so the first paint on showing
        // is not counted against the rate.
        loop->installEventFilter(&counter);
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(700);
        const qint64 waited = clock.elapsed();
        QVERIFY2(counter.count >= 1, "the loop did not advance");
        // The bound allows the 12-a-second rate plus two: after about 700 ms that is 8 + 2 = 10
        // repaints at most.
        QVERIFY2(counter.count <= waited * 12 / 1000 + 2,
                 qPrintable(QStringLiteral("%1 repaints in %2 ms").arg(counter.count).arg(waited)));

        window.hide();
        // Hiding stops the loop at once, checked without waiting, while restarting after showing
        // is waited for.
        QVERIFY(!loop->isAnimating());
        window.show();
        QVERIFY(QTest::qWaitFor([&] { return loop->isAnimating(); }));

        // Children added after the window is shown need their own show; one frame or none gives
        // nothing to animate, so the timer never starts.
        auto* single = new DefaultMascotLoopView(solidFrames(1), &window);
        single->show();
        QVERIFY(!single->isAnimating());
        auto* empty = new DefaultMascotLoopView(QList<QImage>{}, &window);
        empty->show();
        QVERIFY(!empty->isAnimating());
    }

    void gifTimerFollowsFramesAndVisibility() {
        QWidget window;
        // A single frame never animates, whatever its delay; only the two-frame view is expected
        // to start.
        auto* one = new MascotGIFView(framesWithDelays({0.1}), &window);
        auto* two = new MascotGIFView(framesWithDelays({0.05, 0.05}), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(QTest::qWaitFor([&] { return two->isAnimating(); }));
        QVERIFY(!one->isAnimating());
        window.hide();
        QVERIFY(!two->isAnimating());
        // At 0.03 s into a first frame lasting 0.05 s, the next frame is due 0.02 s later.
        QCOMPARE(MascotGIFView::timeToNextFrame(0.03, framesWithDelays({0.05, 0.05})), 0.05 - 0.03);
    }

    // The identity reads state, file name and revision separated by colons; the built-in loop has
    // no file, so its middle part is empty, as in "idle::0".
    void rendererFollowsTheAssetKind() {
        QTemporaryDir dir;
        const MascotAssetStore store(dir.filePath(QStringLiteral("Mascots")));
        AnimatedMascotView view(store);
        view.resize(360, 203);

        view.display(AgentSessionState::idle, 0);
        QVERIFY(qobject_cast<DefaultMascotLoopView*>(view.renderer()));
        QCOMPARE(view.currentIdentity(), QStringLiteral("idle::0"));

        const QString png = dir.filePath(QStringLiteral("pick.png"));
        QImage image(20, 10, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(png));
        QVERIFY(store.save(png, AgentSessionState::working).ok());
        view.display(AgentSessionState::working, 1);
        QVERIFY(qobject_cast<MascotImageView*>(view.renderer()));
        QCOMPARE(view.currentIdentity(), QStringLiteral("working:working.png:1"));

        // The same identity keeps the renderer; a new revision (a save of a same-named file) replaces it.
        QPointer<QWidget> kept = view.renderer();
        // Same state and revision give the same identity, so the existing renderer widget must
        // survive the call.
        view.display(AgentSessionState::working, 1);
        QVERIFY(kept);
        QCOMPARE(view.renderer(), kept.data());
        view.display(AgentSessionState::working, 2);
        QVERIFY(kept.isNull()); // thrown away; playback starts over
        QVERIFY(qobject_cast<MascotImageView*>(view.renderer()));

        const QString gif = dir.filePath(QStringLiteral("pick.gif"));
        writeFile(gif, makeGif({GifFrame{Qt::red, 10}, GifFrame{Qt::green, 10}}));
        QVERIFY(store.save(gif, AgentSessionState::needsInput).ok());
        view.display(AgentSessionState::error, 3); // error shows the needs-input file
        QVERIFY(qobject_cast<MascotGIFView*>(view.renderer()));
        QCOMPARE(view.currentIdentity(), QStringLiteral("error:needsInput.gif:3"));

        const QString movie = dir.filePath(QStringLiteral("pick.mp4"));
        writeFile(movie, QByteArray("not really a movie"));
        QVERIFY(store.save(movie, AgentSessionState::idle).ok());
        // The movie was saved for idle but is shown for ended, so ended borrows the idle file; the
        // bytes are not a movie, yet the video view is still chosen by file kind.
        view.display(AgentSessionState::ended, 4);
        QVERIFY(qobject_cast<MascotVideoView*>(view.renderer()));
    }

    // Files with a valid signature but an unreadable body must not leave an empty or broken
    // renderer: each state falls back to the built-in loop.
    void undecodableFilesFallBackToTheLoop() {
        QTemporaryDir dir;
        const MascotAssetStore store(dir.filePath(QStringLiteral("Mascots")));
        const QString png = dir.filePath(QStringLiteral("corrupt.png"));
        writeFile(png, QByteArray("\x89PNG\r\n\x1a\n garbage", 17));
        QVERIFY(store.save(png, AgentSessionState::idle).ok());
        const QString gif = dir.filePath(QStringLiteral("corrupt.gif"));
        writeFile(gif, QByteArray("GIF89a garbage"));
        QVERIFY(store.save(gif, AgentSessionState::working).ok());
        AnimatedMascotView view(store);
        view.display(AgentSessionState::idle, 1);
        QVERIFY(qobject_cast<DefaultMascotLoopView*>(view.renderer()));
        view.display(AgentSessionState::working, 1);
        QVERIFY(qobject_cast<DefaultMascotLoopView*>(view.renderer()));
    }

    // A 200×50 picture in a 100×100 view scales to 100×25, centred between rows 37.5 and 62.5, so
    // column 0 on row 50 is covered while rows 5 and 94 stay transparent.
    void imageIsFittedNotCropped() {
        QImage wide(200, 50, QImage::Format_ARGB32_Premultiplied);
        wide.fill(Qt::red);
        MascotImageView view(wide);
        view.resize(100, 100);
        const QImage shot = view.grab().toImage();
        QCOMPARE(shot.pixelColor(50, 50), QColor(Qt::red)); // the picture sits in the middle
        QCOMPARE(shot.pixelColor(0, 50), QColor(Qt::red));  // full width, nothing cut off
        QCOMPARE(qAlpha(shot.pixel(50, 5)), 0);             // letterboxed above
        QCOMPARE(qAlpha(shot.pixel(50, 94)), 0);            // and below
    }

    void staticMascotShowsBuiltInStillsAndTheErrorBadge() {
        StaticMascotView view;
        QVERIFY(view.hasImage());
        QCOMPARE(view.accessibleName(), QStringLiteral("Quorrel idle"));
        QVERIFY(!view.showsBadge());
        const QImage idle = view.grab().toImage();
        view.setState(AgentSessionState::needsInput);
        const QImage needsInput = view.grab().toImage();
        QVERIFY(idle != needsInput);
        view.setState(AgentSessionState::error);
        QVERIFY(view.showsBadge());
        QCOMPARE(view.accessibleName(), QStringLiteral("Quorrel error"));
        const QImage error = view.grab().toImage();
        // The badge sits 45 right and 45 up from the centre, in red.
        const QColor badge = error.pixelColor(56 + 45 - 6, 56 - 45 + 3);
        QVERIFY2(badge.red() > 200 && badge.green() < 100, qPrintable(badge.name()));

        // Without a still the view shows nothing, but it keeps the same 112×112 size so layouts do
        // not shift.
        StaticMascotView missing(std::make_shared<FakeStills>());
        QVERIFY(!missing.hasImage());
        QCOMPARE(missing.size(), QSize(112, 112));
    }

    void builtInStillsRender() {
        // Every state must resolve to a built-in still that exists on disk, including states that
        // share one.
        for (AgentSessionState state : allAgentSessionStates) {
            const auto path = DefaultMascotAssets().imageURL(state);
            QVERIFY(path);
            QVERIFY2(QFile::exists(*path), qPrintable(*path));
        }
        // Ended reuses the idle still and error reuses the needs-input still, the badge being what
        // sets error apart.
        QCOMPARE(DefaultMascotAssets::stillName(AgentSessionState::ended), QStringLiteral("MascotIdle"));
        QCOMPARE(DefaultMascotAssets::stillName(AgentSessionState::error),
                 QStringLiteral("MascotNeedsInput"));
    }
};

QTEST_MAIN(TestMascotRenderers)
#include "test_mascot_renderers.moc"
