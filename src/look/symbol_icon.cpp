// SPDX-License-Identifier: MIT
#include "look/symbol_icon.h"

#include "look/built_in_resource.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <QtMath>

namespace quorrel {

QByteArray SymbolIcon::svg(const QString& name, const QColor& colour) {
    // The raw SVG text for each name is read once per process. A name that cannot be resolved or
    // read is cached as empty, so it is not looked up again.
    static QHash<QString, QByteArray> sources;
    auto it = sources.find(name);
    if (it == sources.end()) {
        QByteArray text;
        if (const auto path = resolveBuiltInResource(QStringLiteral("icons/%1.svg").arg(name))) {
            QFile file(*path);
            if (file.open(QIODevice::ReadOnly))
                text = file.readAll();
        }
        it = sources.insert(name, text);
    }
    // The cached text is taken by value before recolouring, so the stored source keeps its #000000
    // fills for the next colour.
    QByteArray text = *it;
    const QByteArray fill = colour.name(QColor::HexRgb).toLatin1();
    // Every #000000 becomes the colour as #rrggbb; alpha is handled separately below.
    text.replace("#000000", fill);
    if (colour.alphaF() < 1.0) {
        // The opacity applies to the whole icon, details included.
        const QByteArray opacity = QByteArray::number(colour.alphaF(), 'f', 3);
        // Inserted as an attribute just before viewBox, on the element that carries it; an alpha
        // of 0.5 gives opacity="0.500".
        text.replace("viewBox=", QByteArray("opacity=\"" + opacity + "\" viewBox="));
    }
    return text;
}

QPixmap SymbolIcon::pixmap(const QString& name, const QColor& colour, int size, qreal dpr) {
    static QHash<QString, QPixmap> cache;
    // The key holds everything the pixels depend on; the colour is written as #aarrggbb, so tints
    // that differ only in alpha get separate entries.
    const QString key =
        QStringLiteral("%1|%2|%3|%4").arg(name, colour.name(QColor::HexArgb)).arg(size).arg(dpr);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    // Rendered in device pixels: 24 logical px at dpr 1.5 gives 36×36, which is then marked with
    // dpr so it draws at 24 logical px.
    const int pixels = qRound(size * dpr);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(svg(name, colour));
        // An empty or unreadable SVG leaves a transparent pixmap, and that pixmap is still cached.
        if (renderer.isValid())
            renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    pixmap.setDevicePixelRatio(dpr);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon SymbolIcon::icon(const QString& name, const QColor& colour) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(pixmap(name, colour, size));
    return icon;
}

void SymbolIcon::paint(QPainter& painter, const QString& name, const QColor& colour, const QRectF& target) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The icon is square and sized to the target's longer side, rounded up; the source rect covers
    // the whole pixmap in device pixels.
    const int size = qCeil(std::max(target.width(), target.height()));
    painter.drawPixmap(target, pixmap(name, colour, size, dpr), QRectF(0, 0, size * dpr, size * dpr));
}

} // namespace quorrel
