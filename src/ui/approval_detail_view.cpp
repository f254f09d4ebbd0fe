// SPDX-License-Identifier: MIT
#include "ui/approval_detail_view.h"

#include "look/theme.h"
#include "ui/fitted_text_view.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace quorrel {
namespace {

QString rgba(const QColor& colour) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

QString panelStyle(const QColor& background, const QColor& text = Theme::primaryText()) {
    return QStringLiteral("QTextEdit { background: %1; border: none; border-radius: 6px; color: %2; }")
        .arg(rgba(background), text.name());
}

// Colours each line of a unified diff by its first character: '+' added, '-' removed, "@@" a hunk header.
// Everything else (context lines, the core's "... N more lines") keeps the plain look.
void colourDiff(QTextDocument* document) {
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
            continue;
        }
        QTextCursor cursor(block);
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
    return {false, false, "Details"};
}

FittedTextView* makeBlockView(const ApprovalBlock& block, QWidget* parent) {
    const BlockLook look = lookOf(block.kind);
    auto* view = new FittedTextView(ApprovalDetailView::maximumBlockHeight, parent);
    view->setObjectName(QStringLiteral("approvalBlock"));
    view->setAccessibleName(QLatin1String(look.name));
    view->setStyleSheet(panelStyle(look.panel ? Theme::codeBackground() : QColor(Qt::transparent),
                                   block.kind == ApprovalBlock::Kind::warning ? Theme::diffRemovedText()
                                                                              : Theme::primaryText()));
    view->document()->setDocumentMargin(look.panel ? 6 : 0);
    const QFont font = look.monospace ? Theme::monospaceFont() : Theme::font(Theme::TextStyle::caption);
    if (block.kind == ApprovalBlock::Kind::markdown)
        view->showMarkdown(block.text, font);
    else
        view->showPlainText(block.text, font);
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
    header->addWidget(m_tool, 0, Qt::AlignTop);
    m_subject = new FittedTextView(maximumSubjectHeight, this);
    m_subject->setObjectName(QStringLiteral("approvalSubject"));
    m_subject->setAccessibleName(QStringLiteral("Subject"));
    m_subject->document()->setDocumentMargin(0);
    m_subject->showPlainText(m_detail.subject, Theme::monospaceFont());
    m_subject->setStyleSheet(panelStyle(Qt::transparent));
    header->addWidget(m_subject, 1);
    m_tool->setVisible(!m_detail.tool.isEmpty());
    m_subject->setVisible(!m_detail.subject.isEmpty());
    column->addLayout(header);

    for (const ApprovalBlock& block : m_detail.blocks) {
        FittedTextView* view = makeBlockView(block, this);
        m_blocks.append(view);
        column->addWidget(view);
    }
}

} // namespace quorrel
