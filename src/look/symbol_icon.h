// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;

namespace quorrel {

// Quorrel's own symbol icons (":/icons/<name>.svg", named after the symbol they stand for: "sparkles",
// "questionmark.circle.fill", ...). The artwork is drawn in black with white details; the black parts take
// the requested colour, so one file serves every tint.
class SymbolIcon {
public:
    // The icon drawn at `size` logical pixels for a device pixel ratio of `dpr`, cached per name, colour and
    // size.
    static QPixmap pixmap(const QString& name, const QColor& colour, int size, qreal dpr = 1.0);

    // A QIcon with the common sizes (16 ... 64) rendered in `colour`.
    static QIcon icon(const QString& name, const QColor& colour);

    // Draws the icon into `target`.
    static void paint(QPainter& painter, const QString& name, const QColor& colour, const QRectF& target);

    // The SVG text of the icon in `colour`, or empty when there is no such icon.
    static QByteArray svg(const QString& name, const QColor& colour);
};

} // namespace quorrel
