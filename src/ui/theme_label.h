// SPDX-License-Identifier: MIT
#pragma once

#include "look/theme.h"

#include <QFont>

class QColor;
class QLabel;
class QString;
class QWidget;

namespace quorrel {

// A label of the menu's sections: plain text (an agent's words never read as markup), in the theme's font for
// `style`, in `colour`.
QLabel* makeThemeLabel(const QString& text, Theme::TextStyle style, const QColor& colour, QWidget* parent,
                       QFont::Weight weight = QFont::Normal);

} // namespace quorrel
