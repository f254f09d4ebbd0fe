// SPDX-License-Identifier: MIT
#include "ui/theme_label.h"

#include <QLabel>
#include <QPalette>

namespace quorrel {

QLabel* makeThemeLabel(const QString& text, Theme::TextStyle style, const QColor& colour, QWidget* parent,
                       QFont::Weight weight) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::font(style, weight));
    label->setTextFormat(Qt::PlainText);
    // The colour is set on the WindowText role, which QLabel draws its text in. It is set on a
    // copy of the label's current palette, so the other roles stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace quorrel
