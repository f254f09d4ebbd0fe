// SPDX-License-Identifier: MIT
#include "look/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace quorrel {

// Starts from the application font so its family and other settings carry over, then sets only the
// pixel size and weight. Sizes run from 22 px (title) down to 10 px (caption2).
QFont Theme::font(TextStyle style, QFont::Weight weight) {
    QFont font = QApplication::font();
    // 13 px is also what any style outside the switch gets.
    int pixels = 13;
    switch (style) {
    case TextStyle::title:
        pixels = 22;
        break;
    case TextStyle::headline:
        pixels = 14;
        // Headline is demi-bold by default, but an explicit weight other than Normal is kept.
        if (weight == QFont::Normal)
            weight = QFont::DemiBold;
        break;
    case TextStyle::body:
        pixels = 13;
        break;
    case TextStyle::callout:
        pixels = 12;
        break;
    case TextStyle::caption:
        pixels = 11;
        break;
    case TextStyle::caption2:
        pixels = 10;
        break;
    }
    // A pixel size replaces any point size the application font had.
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFont Theme::monospaceFont() {
    // The system's fixed-pitch font at 11 px; the Monospace hint guides font matching when a
    // substitute has to be picked.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(11);
    return font;
}

void Theme::paintMaterial(QPainter& painter, const QRectF& rect, qreal radius, Material material) {
    // save and restore keep the caller's pen and hints, since this method sets antialiasing and a
    // pen.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by half a pixel, so the 1 px edge stroke lands inside rect instead of being cut at its
    // border.
    const QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    path.addRoundedRect(r, radius, radius);
    // fillPath paints the translucent body; the pen chosen in each case is what drawPath then
    // strokes as the hairline edge (none for quaternaryFill).
    switch (material) {
    case Material::ultraThin:
        painter.fillPath(path, QColor(248, 249, 252, 214));
        painter.setPen(QPen(QColor(255, 255, 255, 150), 1));
        break;
    case Material::regular:
        painter.fillPath(path, QColor(255, 255, 255, 236));
        painter.setPen(QPen(QColor(0, 0, 0, 22), 1));
        break;
    case Material::quaternaryFill:
        painter.fillPath(path, QColor(30, 40, 60, 18));
        painter.setPen(Qt::NoPen);
        break;
    }
    painter.drawPath(path);
    painter.restore();
}

QString Theme::styleSheet() {
    // Button rules are chosen by object name, so a QPushButton takes the primary, secondary or
    // borderless look only after setObjectName with that name. #1f9e8f is the same colour as
    // accent(). The zero-height add-line and sub-line rules remove the scroll bar arrows.
    return QStringLiteral(
        "QLineEdit { background: rgba(255,255,255,0.95); border: 1px solid rgba(0,0,0,0.16); border-radius: "
        "6px;"
        "  padding: 3px 6px; color: #1f2533; selection-background-color: #1f9e8f; }"
        "QLineEdit:focus { border: 1px solid #1f9e8f; }"
        "QPushButton#primary { background: #1f9e8f; color: white; border: none; border-radius: 6px;"
        "  padding: 4px 14px; font-weight: 600; }"
        "QPushButton#primary:hover { background: #23b09f; }"
        "QPushButton#primary:pressed { background: #1a897c; }"
        "QPushButton#primary:disabled { background: rgba(31,158,143,0.35); color: rgba(255,255,255,0.9); }"
        "QPushButton#secondary { background: rgba(30,40,60,0.07); color: #1f2533; border: 1px solid "
        "  rgba(0,0,0,0.12); border-radius: 6px; padding: 4px 12px; }"
        "QPushButton#secondary:hover { background: rgba(30,40,60,0.12); }"
        "QPushButton#secondary:pressed { background: rgba(30,40,60,0.18); }"
        "QPushButton#borderless { background: transparent; border: none; color: #6b7280; padding: 4px 8px; }"
        "QPushButton#borderless:hover { color: #1f2533; }"
        "QToolButton { background: transparent; border: none; padding: 0px; }"
        "QScrollArea { background: transparent; border: none; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(0,0,0,0.22); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
}

} // namespace quorrel
