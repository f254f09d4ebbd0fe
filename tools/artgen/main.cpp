// SPDX-License-Identifier: MIT
// Writes Quorrel's built-in mascot artwork from the one drawing in sprocklet.cpp:
//   <resources>/Mascots/TovrinFramesV2/frame-001.png ... frame-049.png   the idle loop, 360 x 203, 12 fps
//   <resources>/Mascots/MascotIdle.svg, MascotWorking.svg, MascotNeedsInput.svg   the stills
//   <resources>/icons/quorrel.svg                                             the application icon
//   <resources>/hicolor/NxN/apps/quorrel.png                                  the icon at theme sizes
// With --preview DIR it also renders the stills and the icon as PNGs into DIR for a quick look.
#include "sprocklet.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>
#include <cmath>

namespace {

constexpr int frameCount = 49;
const QSizeF frameSize(360, 203);
const QSizeF stillSize(240, 240);

bool writeText(const QString& path, const QString& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(text.toUtf8()) >= 0;
}

QImage render(const QString& svg, QSize size) {
    QSvgRenderer renderer(svg.toUtf8());
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

// One breath of the idle loop. The loop is 49 frames; the body bobs twice, the teeth advance by exactly one
// tooth (45 degrees) so the last frame meets the first, and the eyes blink once.
sprocklet::Pose loopPose(int index) {
    const double phase = double(index) / frameCount;
    sprocklet::Pose pose;
    const double wave = std::sin(2 * M_PI * 2 * phase);
    pose.bob = -5.0 * wave;
    pose.squash = wave;
    pose.antennaSway = 4.0 * std::sin(2 * M_PI * 2 * phase - 0.9);
    pose.gearAngle = 45.0 * phase;
    static const double blinks[frameCount] = {0,   0, 0, 0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0,   0, 0, 0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0.5, 1, 1, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    pose.blink = blinks[index];
    return pose;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: quorrel_artgen RESOURCES_DIR [--preview DIR]\n";
        return 2;
    }
    const QDir resources(args.at(1));
    QString preview;
    if (const qsizetype i = args.indexOf(QStringLiteral("--preview")); i > 0 && i + 1 < args.size())
        preview = args.at(i + 1);

    const QString framesDir = resources.filePath(QStringLiteral("Mascots/TovrinFramesV2"));
    QDir().mkpath(framesDir);
    QDir().mkpath(resources.filePath(QStringLiteral("icons")));
    if (!preview.isEmpty())
        QDir().mkpath(preview);

    for (int i = 0; i < frameCount; ++i) {
        const QString svg = sprocklet::svg(loopPose(i), frameSize, 180, 99, 0.85);
        const QImage image = render(svg, frameSize.toSize());
        const QString path =
            QStringLiteral("%1/frame-%2.png").arg(framesDir).arg(i + 1, 3, 10, QLatin1Char('0'));
        if (!image.save(path, "PNG", 9)) {
            QTextStream(stderr) << "cannot write " << path << "\n";
            return 1;
        }
    }

    const struct {
        const char* name;
        sprocklet::Mood mood;
    } stills[] = {{"MascotIdle", sprocklet::Mood::idle},
                  {"MascotWorking", sprocklet::Mood::working},
                  {"MascotNeedsInput", sprocklet::Mood::needsInput}};
    for (const auto& still : stills) {
        sprocklet::Pose pose;
        pose.mood = still.mood;
        pose.gearAngle = still.mood == sprocklet::Mood::working ? 12 : 0;
        const QString svg = sprocklet::svg(pose, stillSize, 112, 130, 1.12);
        const QString name = QString::fromLatin1(still.name);
        if (!writeText(resources.filePath(QStringLiteral("Mascots/%1.svg").arg(name)), svg))
            return 1;
        if (!preview.isEmpty())
            render(svg, QSize(240, 240)).save(QStringLiteral("%1/%2.png").arg(preview, name));
    }

    sprocklet::Pose iconPose;
    iconPose.shadow = false;
    iconPose.iconBackdrop = true;
    const QString icon = sprocklet::svg(iconPose, QSizeF(256, 256), 128, 146, 1.2);
    if (!writeText(resources.filePath(QStringLiteral("icons/quorrel.svg")), icon))
        return 1;
    // The bitmap sizes of the icon theme that launchers and panels look for.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = resources.filePath(QStringLiteral("hicolor/%1x%1/apps").arg(size));
        QDir().mkpath(folder);
        if (!render(icon, QSize(size, size)).save(folder + QStringLiteral("/quorrel.png"), "PNG", 9)) {
            QTextStream(stderr) << "cannot write " << folder << "/quorrel.png\n";
            return 1;
        }
    }
    if (!preview.isEmpty()) {
        render(icon, QSize(256, 256)).save(QStringLiteral("%1/quorrel-icon.png").arg(preview));
        render(icon, QSize(32, 32)).save(QStringLiteral("%1/quorrel-icon-32.png").arg(preview));
    }
    return 0;
}
