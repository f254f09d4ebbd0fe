// SPDX-License-Identifier: MIT
#include "ui/whole_text_view.h"

namespace quorrel {

WholeTextView::WholeTextView(const QString& text, const QFont& font, QWidget* parent)
    : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Text wraps at word boundaries but breaks inside a word that is longer than the line, so no
    // horizontal scrolling is ever needed.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A fixed vertical policy, with both size hints returning boxHeight, keeps the box 280px tall
    // whatever the text length. The width follows the layout, down to 40px.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(font);
    document()->setDefaultFont(font);
    setPlainText(text);
}

QSize WholeTextView::sizeHint() const {
    return {240, boxHeight};
}

QSize WholeTextView::minimumSizeHint() const {
    return {40, boxHeight};
}

} // namespace quorrel
