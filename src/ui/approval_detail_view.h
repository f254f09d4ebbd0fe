// SPDX-License-Identifier: MIT
#pragma once

#include "model/approval_detail.h"

#include <QList>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace quorrel {

class FittedTextView;
class WholeTextView;

// What an approval asks to allow, above the card's choices: the tool and its one-line subject, then each
// block in the form it reads best in. Agent text is only ever shown as text (Markdown blocks rendered as
// Markdown, images as a line naming them); a long block scrolls inside a bounded height, so the card stays
// within reach however much the agent sends. A block lays out at most its first previewLines lines (Markdown
// previewMarkdownLines) and
// previewCharacters characters, far more than its height shows, so that any card reaches the screen at once;
// a "Show all" button below a block cut so opens the whole of it, exactly as sent (Markdown as its source),
// in a taller box that lays out only the lines in view.
class ApprovalDetailView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumBlockHeight = 120;
    static constexpr int maximumSubjectHeight = 64;
    static constexpr int maximumToolWidth = 180;
    static constexpr qsizetype previewLines = 120;
    // Fewer for Markdown, whose tables are slow to lay out.
    static constexpr qsizetype previewMarkdownLines = 40;
    // A block shows a few lines at a time; this still fills it many times over, and every width the layout
    // asks about lays the preview out again.
    static constexpr qsizetype previewCharacters = 2 * 1024;

    explicit ApprovalDetailView(const ApprovalDetail& detail, QWidget* parent = nullptr);

    const ApprovalDetail& detail() const { return m_detail; }
    QLabel* toolLabel() const { return m_tool; }
    FittedTextView* subjectView() const { return m_subject; }
    // One per block of the detail, in its order (the preview of a block cut so).
    const QList<FittedTextView*>& blockViews() const { return m_blocks; }
    // The "Show all" button of each block, null where the preview holds the whole block.
    const QList<QAbstractButton*>& showAllButtons() const { return m_showAll; }
    // The whole of each block once its "Show all" was clicked, else null.
    const QList<WholeTextView*>& wholeViews() const { return m_whole; }
    // Replaces block `index`'s preview by the whole of it.
    void showAll(qsizetype index);

private:
    ApprovalDetail m_detail;
    QVBoxLayout* m_column = nullptr;
    QLabel* m_tool = nullptr;
    FittedTextView* m_subject = nullptr;
    QList<FittedTextView*> m_blocks;
    QList<QAbstractButton*> m_showAll;
    QList<WholeTextView*> m_whole;
};

} // namespace quorrel
