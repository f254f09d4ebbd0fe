// SPDX-License-Identifier: MIT
#include "look/gui_resources.h"
#include "mascot/default_mascot_loop_view.h"
#include "mascot/mascot_frame_strip.h"

#include <QPainter>
#include <QTest>

using namespace quorrel;

namespace {

QImage filled(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// What a frame looks like drawn onto a background that is not transparent: half-transparent pixels of the
// frame must blend with the background exactly once.
QImage onBackground(QSize size, const std::function<void(QPainter&)>& draw) {
    QImage canvas = filled(size + QSize(6, 4), QColor(40, 90, 160));
    QPainter painter(&canvas);
    draw(painter);
    return canvas;
}

} // namespace

class TestMascotFrameStrip : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { initGuiResources(); }

    // Every frame comes back exactly, whole or drawn in place, however the frames are made up.
    void framesComeBackExactly_data() {
        QTest::addColumn<QList<QImage>>("frames");
        QTest::addColumn<bool>("compacted");
        QTest::newRow("the built-in loop") << DefaultMascotLoopView::loadFrames() << true;

        QImage base = filled({40, 30}, Qt::transparent);
        QImage moved = base;
        moved.setPixelColor(10, 12, QColor(255, 0, 0, 128)); // half transparent over the background
        moved.setPixelColor(25, 20, Qt::green);
        QImage blinked = base;
        blinked.setPixelColor(30, 5, Qt::blue);
        QTest::newRow("small changes") << QList<QImage>{base, moved, blinked} << true;
        QTest::newRow("all alike") << QList<QImage>{base, base} << false;
        QTest::newRow("sizes differ") << QList<QImage>{base, filled({20, 20}, Qt::red)} << false;
        QTest::newRow("no frames") << QList<QImage>{} << false;
    }

    void framesComeBackExactly() {
        QFETCH(QList<QImage>, frames);
        QFETCH(bool, compacted);
        const MascotFrameStrip strip(frames);
        QCOMPARE(strip.size(), frames.size());
        QCOMPARE(!strip.changingArea().isEmpty(), compacted);
        for (int i = 0; i < int(frames.size()); ++i) {
            QCOMPARE(strip.frame(i), frames.at(i));
            const QImage expected = onBackground(
                frames.at(i).size(), [&](QPainter& p) { p.drawImage(QPoint(3, 2), frames.at(i)); });
            const QImage drawn =
                onBackground(frames.at(i).size(), [&](QPainter& p) { strip.draw(p, QPoint(3, 2), i); });
            QVERIFY2(drawn == expected, qPrintable(QStringLiteral("frame %1 drawn differently").arg(i)));
        }
        QVERIFY(strip.frame(int(frames.size())).isNull());
    }

    // The point of the strip: the built-in loop moves in a small part of its picture.
    void builtInLoopKeepsOnlyWhatMoves() {
        const QList<QImage> frames = DefaultMascotLoopView::loadFrames();
        const MascotFrameStrip strip(frames);
        const QRect area = strip.changingArea();
        QVERIFY(!area.isEmpty());
        QVERIFY2(area.width() * area.height() * 2 < 360 * 203,
                 qPrintable(QStringLiteral("%1 x %2").arg(area.width()).arg(area.height())));
    }
};

QTEST_MAIN(TestMascotFrameStrip)
#include "test_mascot_frame_strip.moc"
