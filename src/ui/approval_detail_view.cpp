// SPDX-License-Identifier: MIT
#include "ui/approval_detail_view.h"

#include "look/theme.h"
#include "ui/fitted_text_view.h"
#include "ui/whole_text_view.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace quorrel {
namespace {

// Style sheets get the colour with its alpha this way; QColor::name() would drop the transparency.
QString rgba(const QColor& colour) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

// Only the background keeps its alpha. The text colour goes through name(), so it is opaque.
QString panelStyle(const QColor& background, const QColor& text = Theme::primaryText()) {
    return QStringLiteral("QTextEdit, QPlainTextEdit { background: %1; border: none; border-radius: 6px; "
                          "color: %2; }")
        .arg(rgba(background), text.name());
}

// How long the start of `text` that a block lays out is: up to previewLines lines and previewCharacters
// characters.
qsizetype previewLength(const QString& text, qsizetype maxLines) {
    // Counts line breaks within the first previewCharacters characters and cuts before the
    // maxLines-th one. With maxLines 2 and "a\nb\nc", the second break is at 3, so "a\nb" is laid
    // out; for "a\nb\n" that break is the last character, so all 4 are kept.
    const qsizetype bound = std::min(text.size(), ApprovalDetailView::previewCharacters);
    qsizetype lines = 0;
    for (qsizetype at = 0; at < bound; ++at) {
        if (text.at(at) == QLatin1Char('\n') && ++lines == maxLines)
            return at + 1 == text.size() ? text.size() : at; // a last line break leaves nothing out
    }
    // With fewer breaks than maxLines, the character bound alone decides, and a shorter text is
    // kept whole.
    return bound;
}

// What the "Show all" button says is left out of the preview of `text` cut at `shown`.
QString leftOut(const QString& text, qsizetype shown) {
    // The cut usually lands on a line break, which belongs to neither part and is skipped. An
    // unterminated last line counts as one: "c" is 1 line, so its 1 character is counted, while
    // "c\nd" is 2 lines.
    QStringView rest = QStringView(text).mid(shown);
    if (rest.startsWith(u'\n'))
        rest = rest.mid(1);
    const qsizetype lines = rest.count(u'\n') + (rest.endsWith(u'\n') ? 0 : 1);
    // English digit grouping, so 12345 reads 12,345 whatever the system locale.
    const QLocale english(QLocale::English);
    if (lines > 1)
        return QStringLiteral("Show all (%1 more lines)").arg(english.toString(lines));
    return QStringLiteral("Show all (%1 more characters)").arg(english.toString(rest.size()));
}

// Colours each line of a unified diff by its first character: '+' added, '-' removed, "@@" a hunk header.
// Everything else (context lines, the core's "... N more lines") keeps the plain look.
void colourDiff(QTextDocument* document) {
    // Each text block is one line of the diff.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QString line = block.text();
        QTextBlockFormat lineFormat;
        QTextCharFormat charFormat;
        if (line.startsWith(QLatin1Char('+'))) {
            lineFormat.setBackground(Theme::diffAddedBackground());
            charFormat.setForeground(Theme::diffAddedText());
        } else if (line.startsWith(QLatin1Char('-'))) {
            lineFormat.setBackground(Theme::diffRemovedBackground());
            charFormat.setForeground(Theme::diffRemovedText());
        } else if (line.startsWith(QLatin1Char('@'))) {
            charFormat.setForeground(Theme::diffHunkText());
        } else {
            // Lines that are not coloured get no format merged at all.
            continue;
        }
        QTextCursor cursor(block);
        // The block format carries the background across the line. The character format needs a
        // selection, so the cursor spans the block's text before merging.
        cursor.mergeBlockFormat(lineFormat);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(charFormat);
    }
}

// How each kind of block looks: its font, its background and its name for assistive technology.
struct BlockLook {
    bool monospace;
    bool panel; // on a tinted background, set apart from the card's own text
    const char* name;
};

BlockLook lookOf(ApprovalBlock::Kind kind) {
    switch (kind) {
    case ApprovalBlock::Kind::text:
        return {false, false, "Details"};
    case ApprovalBlock::Kind::code:
        return {true, true, "Code"};
    case ApprovalBlock::Kind::diff:
        return {true, true, "Changes"};
    case ApprovalBlock::Kind::json:
        return {true, true, "JSON"};
    case ApprovalBlock::Kind::markdown:
        return {false, true, "Text"};
    case ApprovalBlock::Kind::link:
        return {true, true, "Address"};
    case ApprovalBlock::Kind::warning:
        return {false, false, "Warning"};
    }
    // Reached only for a value outside the listed kinds.
    return {false, false, "Details"};
}

QFont fontOf(const BlockLook& look) {
    return look.monospace ? Theme::monospaceFont() : Theme::font(Theme::TextStyle::caption);
}

FittedTextView* makeBlockView(const ApprovalBlock& block, qsizetype shown, QWidget* parent) {
    const BlockLook look = lookOf(block.kind);
    auto* view = new FittedTextView(ApprovalDetailView::maximumBlockHeight, parent);
    view->setObjectName(QStringLiteral("approvalBlock"));
    view->setAccessibleName(QLatin1String(look.name));
    // Warnings are the only kind drawn in the removed-diff text colour.
    view->setStyleSheet(panelStyle(look.panel ? Theme::codeBackground() : QColor(Qt::transparent),
                                   block.kind == ApprovalBlock::Kind::warning ? Theme::diffRemovedText()
                                                                              : Theme::primaryText()));
    // Panels get a 6 px inner margin inside their tint; plain blocks line up with the card's own
    // text.
    view->document()->setDocumentMargin(look.panel ? 6 : 0);
    const QFont font = fontOf(look);
    // shown equals the full size when nothing was cut; the text is shortened only when it is
    // smaller.
    const QString text = shown < block.text.size() ? block.text.left(shown) : block.text;
    if (block.kind == ApprovalBlock::Kind::markdown)
        view->showMarkdown(text, font);
    else
        view->showPlainText(text, font);
    // Colouring runs after the text is set and covers only the lines of the preview.
    if (block.kind == ApprovalBlock::Kind::diff)
        colourDiff(view->document());
    return view;
}

} // namespace

ApprovalDetailView::ApprovalDetailView(const ApprovalDetail& detail, QWidget* parent)
    : QWidget(parent), m_detail(detail) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    // A long tool name (an MCP server's tool) is shortened in the middle rather than widening the card; the
    // whole name is in the tooltip and in the "always allow" choice that names it.
    const QFont toolFont = Theme::font(Theme::TextStyle::caption2, QFont::Bold);
    // The label shows the elided name, while the tooltip and accessible name keep the whole one.
    m_tool =
        new QLabel(QFontMetrics(toolFont).elidedText(m_detail.tool, Qt::ElideMiddle, maximumToolWidth), this);
    m_tool->setObjectName(QStringLiteral("approvalTool"));
    m_tool->setTextFormat(Qt::PlainText);
    m_tool->setFont(toolFont);
    m_tool->setToolTip(m_detail.tool);
    m_tool->setAccessibleName(m_detail.tool);
    m_tool->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 4px; padding: 1px 5px; }")
            .arg(rgba(Theme::codeBackground()), Theme::accent().darker(130).name()));
    // Its own width only, also where no subject stands beside it.
    header->addWidget(m_tool, 0, Qt::AlignTop | Qt::AlignLeft);
    m_subject = new FittedTextView(maximumSubjectHeight, this);
    m_subject->setObjectName(QStringLiteral("approvalSubject"));
    m_subject->setAccessibleName(QStringLiteral("Subject"));
    m_subject->document()->setDocumentMargin(0);
    m_subject->showPlainText(m_detail.subject, Theme::monospaceFont());
    m_subject->setStyleSheet(panelStyle(Qt::transparent));
    header->addWidget(m_subject, 1);
    m_tool->setVisible(!m_detail.tool.isEmpty());
    // A command or address shows once, whole, in its block below.
    m_subject->setVisible(!m_detail.subject.isEmpty() && !m_detail.subjectRepeatsBlock());
    column->addLayout(header);
    m_column = column;

    // m_blocks, m_whole and m_showAll each gain one entry per block in the same pass, so a block's
    // index indexes all three. m_whole starts null, and m_showAll is null for a block shown whole.
    for (qsizetype index = 0; index < m_detail.blocks.size(); ++index) {
        const ApprovalBlock& block = m_detail.blocks.at(index);
        const qsizetype shown = previewLength(
            block.text, block.kind == ApprovalBlock::Kind::markdown ? previewMarkdownLines : previewLines);
        FittedTextView* view = makeBlockView(block, shown, this);
        m_blocks.append(view);
        m_whole.append(nullptr);
        column->addWidget(view);
        QPushButton* button = nullptr;
        // A button is made only when the preview is shorter than the block, and its text counts
        // what lies beyond shown.
        if (shown < block.text.size()) {
            button = new QPushButton(leftOut(block.text, shown), this);
            button->setObjectName(QStringLiteral("showAll"));
            button->setFlat(true);
            button->setCursor(Qt::PointingHandCursor);
            button->setFocusPolicy(Qt::NoFocus);
            button->setFont(Theme::font(Theme::TextStyle::caption2, QFont::Bold));
            button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; "
                                                 "padding: 0px; background: transparent; }")
                                      .arg(Theme::accent().darker(130).name()));
            // The lambda captures the index, not the button, and showAll() looks everything up
            // again.
            connect(button, &QPushButton::clicked, this, [this, index] { showAll(index); });
            column->addWidget(button);
        }
        m_showAll.append(button);
    }
}

void ApprovalDetailView::showAll(qsizetype index) {
    // Does nothing for an index out of range, a block already shown whole, or one without a button
    // (nothing was cut), so a repeated call changes nothing.
    if (index < 0 || index >= m_blocks.size() || m_whole.at(index) || !m_showAll.at(index))
        return;
    const ApprovalBlock& block = m_detail.blocks.at(index);
    const BlockLook look = lookOf(block.kind);
    // The whole text goes in unchanged, and no diff colouring is applied to it.
    auto* whole = new WholeTextView(block.text, fontOf(look), this);
    whole->setObjectName(QStringLiteral("approvalWhole"));
    whole->setAccessibleName(QLatin1String(look.name));
    whole->setStyleSheet(panelStyle(look.panel ? Theme::codeBackground() : QColor(Qt::transparent)));
    whole->document()->setDocumentMargin(look.panel ? 6 : 0);
    FittedTextView* preview = m_blocks.at(index);
    // Inserted at the preview's position so that it takes the preview's place. The preview is
    // hidden, not deleted, and stays in blockViews().
    m_column->insertWidget(m_column->indexOf(preview), whole);
    preview->hide();
    m_showAll.at(index)->hide();
    m_whole[index] = whole;
}

} // namespace quorrel
