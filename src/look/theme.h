// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QFont>

class QPainter;
class QRectF;

namespace quorrel {

// The look shared by the mascot panel, the cards and the status menu: type sizes, colours and the translucent
// "material" backgrounds everything floats on.
class Theme {
public:
    enum class TextStyle { title, headline, body, callout, caption, caption2 };
    enum class Material { ultraThin, regular, quaternaryFill };

    static QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);

    static QColor primaryText() { return QColor(0x1f, 0x25, 0x33); }
    static QColor secondaryText() { return QColor(0x6b, 0x72, 0x80); }
    static QColor accent() { return QColor(0x1f, 0x9e, 0x8f); }
    static QColor purple() { return QColor(0x8b, 0x5c, 0xf6); }
    static QColor orange() { return QColor(0xf5, 0x8a, 0x07); }
    static QColor red() { return QColor(0xe5, 0x3e, 0x3e); }

    // Agent text shown as it was written: commands, file contents, diffs, JSON.
    static QFont monospaceFont();
    static QColor codeBackground() { return QColor(30, 40, 60, 16); }
    // Unified diff lines, told apart by colour as well as by their first character.
    static QColor diffAddedText() { return QColor(0x11, 0x6b, 0x2e); }
    static QColor diffAddedBackground() { return QColor(0xdc, 0xf5, 0xe3); }
    static QColor diffRemovedText() { return QColor(0xa3, 0x1d, 0x1d); }
    static QColor diffRemovedBackground() { return QColor(0xfd, 0xe4, 0xe4); }
    static QColor diffHunkText() { return QColor(0x7a, 0x82, 0x96); }

    // Fills a rounded rectangle with a material and its hairline edge.
    static void paintMaterial(QPainter& painter, const QRectF& rect, qreal radius, Material material);

    // The style sheet of Quorrel's text fields and buttons.
    static QString styleSheet();
};

} // namespace quorrel
