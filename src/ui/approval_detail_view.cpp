// SPDX-License-Identifier: MIT
#include "ui/approval_detail_view.h"

#include "look/theme.h"
#include "ui/fitted_text_view.h"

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

QString panelStyle(const QColor& background) {
    return QStringLiteral("QTextEdit { background: %1; border: none; border-radius: 6px; color: %2; }")
        .arg(rgba(background), Theme::primaryText().name());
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

FittedTextView* makeBlockView(const ApprovalBlock& block, QWidget* parent) {
    auto* view = new FittedTextView(ApprovalDetailView::maximumBlockHeight, parent);
    view->setObjectName(QStringLiteral("approvalBlock"));
    view->document()->setDocumentMargin(6);
    switch (block.kind) {
    case ApprovalBlock::Kind::text:
        view->showPlainText(block.text, Theme::font(Theme::TextStyle::caption));
        view->setStyleSheet(panelStyle(Qt::transparent));
        view->document()->setDocumentMargin(0);
        break;
    case ApprovalBlock::Kind::markdown:
        view->showMarkdown(block.text, Theme::font(Theme::TextStyle::caption));
        view->setStyleSheet(panelStyle(Theme::codeBackground()));
        break;
    case ApprovalBlock::Kind::link:
        view->showPlainText(block.text, Theme::monospaceFont());
        view->setStyleSheet(panelStyle(Theme::codeBackground()));
        break;
    case ApprovalBlock::Kind::code:
    case ApprovalBlock::Kind::json:
        view->showPlainText(block.text, Theme::monospaceFont());
        view->setStyleSheet(panelStyle(Theme::codeBackground()));
        break;
    case ApprovalBlock::Kind::diff:
        view->showPlainText(block.text, Theme::monospaceFont());
        colourDiff(view->document());
        view->setStyleSheet(panelStyle(Theme::codeBackground()));
        break;
    }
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
    m_tool = new QLabel(m_detail.tool, this);
    m_tool->setObjectName(QStringLiteral("approvalTool"));
    m_tool->setTextFormat(Qt::PlainText);
    m_tool->setFont(Theme::font(Theme::TextStyle::caption2, QFont::Bold));
    m_tool->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 4px; padding: 1px 5px; }")
            .arg(rgba(Theme::codeBackground()), Theme::accent().darker(130).name()));
    header->addWidget(m_tool, 0, Qt::AlignTop);
    m_subject = new FittedTextView(maximumSubjectHeight, this);
    m_subject->setObjectName(QStringLiteral("approvalSubject"));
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
