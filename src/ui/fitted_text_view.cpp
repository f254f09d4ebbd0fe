// SPDX-License-Identifier: MIT
#include "ui/fitted_text_view.h"

#include <QEvent>
#include <QFontInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <cmath>

namespace quorrel {
namespace {

constexpr int preferredWidth = 240;
constexpr int indentWidth = 16; // of a Markdown list level

// A document that loads no resource: an image named in agent text stays an empty box instead of making
// Quorrel read a local file or anything else the name points at.
class InertTextDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

} // namespace

FittedTextView::FittedTextView(int maximumContentHeight, QWidget* parent)
    : QTextEdit(parent), m_maximumContentHeight(maximumContentHeight) {
    setDocument(new InertTextDocument(this));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Clicked into, it takes the focus; it is never reached with Tab, so focus left behind by a card that
    // goes away does not land in the next card.
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(document(), &QTextDocument::contentsChanged, this, &FittedTextView::contentChanged);
}

void FittedTextView::showPlainText(const QString& text, const QFont& font) {
    setFont(font);
    document()->setDefaultFont(font);
    document()->setPlainText(text);
}

void FittedTextView::showMarkdown(const QString& markdown, const QFont& font) {
    setFont(font);
    document()->setDefaultFont(font);
    document()->setIndentWidth(indentWidth);
    document()->setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                      QTextDocument::MarkdownNoHTML));
    // Headings a step or two above the text, not the page-sized ones of a document viewer.
    const int base = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level <= 0)
            continue;
        QTextCharFormat heading;
        heading.setProperty(QTextFormat::FontSizeAdjustment, 0);
        heading.setProperty(QTextFormat::FontPixelSize, base + std::max(0, 3 - level));
        heading.setFontWeight(QFont::Bold);
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(heading);
        cursor.mergeBlockCharFormat(heading);
    }
}

void FittedTextView::contentChanged() {
    m_measuredWidth = -1;
    // A new text is read from its start.
    moveCursor(QTextCursor::Start);
    updateGeometry();
}

void FittedTextView::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    // A style sheet or font arriving later changes the frame and the lines.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        m_measuredWidth = -1;
        updateGeometry();
    }
}

int FittedTextView::heightForWidth(int width) const {
    if (width != m_measuredWidth) {
        // A copy of the shown document (layout included) keeps the shown one from being laid out for a width
        // it is not shown at.
        InertTextDocument copy;
        copy.setDefaultFont(document()->defaultFont());
        copy.setDefaultTextOption(document()->defaultTextOption());
        copy.rootFrame()->setFrameFormat(document()->rootFrame()->frameFormat());
        QTextCursor(&copy).insertFragment(QTextDocumentFragment(document()));
        const int frame = 2 * frameWidth();
        copy.setTextWidth(std::max(1, width - frame));
        m_measuredWidth = width;
        m_measuredHeight = int(std::ceil(copy.size().height())) + frame;
    }
    return std::min(m_measuredHeight, m_maximumContentHeight);
}

QSize FittedTextView::sizeHint() const {
    return {preferredWidth, heightForWidth(preferredWidth)};
}

QSize FittedTextView::minimumSizeHint() const {
    return {40, std::min(heightForWidth(preferredWidth), fontMetrics().lineSpacing() * 2)};
}

} // namespace quorrel
