// SPDX-License-Identifier: MIT
#include "ui/fitted_text_view.h"

#include <QEvent>
#include <QFontInfo>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <cmath>

namespace quorrel {
namespace {

constexpr int preferredWidth = 240;
constexpr int indentWidth = 16; // of a Markdown list level

// A document that loads no resource by itself.
class InertTextDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Every image of rendered Markdown becomes a line of text naming it. An image left in the document would be
// read by Qt's image handler itself, straight from the file its name points at, whatever the document loads:
// a FIFO or a device would block the GUI thread in open() for good, and any local file would be read.
void replaceImages(QTextDocument* document) {
    QList<std::pair<int, QString>> images; // position, name
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            const QString name = fragment.charFormat().toImageFormat().name();
            for (int i = 0; i < fragment.length(); ++i)
                images.append({fragment.position() + i, name});
        }
    }
    // From the end, so that the positions still to come stay where they are.
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        QTextCursor cursor(document);
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + 1, QTextCursor::KeepAnchor);
        QTextCharFormat placeholder;
        placeholder.setFontItalic(true);
        cursor.insertText(QStringLiteral("[image: %1]").arg(it->second), placeholder);
    }
}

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
    // Built apart and shown once complete: a document in view is laid out while it fills, and the images it
    // would hold until they are replaced would be read then.
    auto* built = new InertTextDocument(this);
    built->setUndoRedoEnabled(false);
    built->setDefaultFont(font);
    built->setIndentWidth(indentWidth);
    built->setDocumentMargin(document()->documentMargin());
    built->setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                 QTextDocument::MarkdownNoHTML));
    replaceImages(built);
    // Headings a step or two above the text, not the page-sized ones of a document viewer.
    const int base = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    for (QTextBlock block = built->begin(); block.isValid(); block = block.next()) {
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
    const QPointer<QTextDocument> shown = document();
    setFont(font);
    setDocument(built);
    // The wrapping is the document's own option.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    connect(built, &QTextDocument::contentsChanged, this, &FittedTextView::contentChanged);
    if (shown && shown != built)
        shown->deleteLater();
    contentChanged();
}

void FittedTextView::contentChanged() {
    m_heights.clear();
    // A new text is read from its start.
    moveCursor(QTextCursor::Start);
    updateGeometry();
}

void FittedTextView::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    // A style sheet or font arriving later changes the frame and the lines.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        m_heights.clear();
        updateGeometry();
    }
}

int FittedTextView::heightForWidth(int width) const {
    auto known = m_heights.constFind(width);
    if (known == m_heights.cend()) {
        // A copy of the shown document (layout included) keeps the shown one from being laid out for a width
        // it is not shown at.
        InertTextDocument copy;
        copy.setDefaultFont(document()->defaultFont());
        copy.setDefaultTextOption(document()->defaultTextOption());
        copy.rootFrame()->setFrameFormat(document()->rootFrame()->frameFormat());
        QTextCursor(&copy).insertFragment(QTextDocumentFragment(document()));
        const int frame = 2 * frameWidth();
        copy.setTextWidth(std::max(1, width - frame));
        // A few widths are asked for in turn (the panel's own measure, then the column's): all are kept.
        if (m_heights.size() >= 8)
            m_heights.clear();
        known = m_heights.insert(width, int(std::ceil(copy.size().height())) + frame);
    }
    return std::min(*known, m_maximumContentHeight);
}

QSize FittedTextView::sizeHint() const {
    return {preferredWidth, heightForWidth(preferredWidth)};
}

QSize FittedTextView::minimumSizeHint() const {
    return {40, std::min(heightForWidth(preferredWidth), fontMetrics().lineSpacing() * 2)};
}

} // namespace quorrel
