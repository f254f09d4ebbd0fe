// SPDX-License-Identifier: MIT
#pragma once

#include "model/approval_detail.h"

#include <QList>
#include <QWidget>

class QLabel;

namespace quorrel {

class FittedTextView;

// What an approval asks to allow, above the card's choices: the tool and its one-line subject, then each
// block in the form it reads best in. Agent text is only ever shown as text (Markdown blocks rendered as
// Markdown); a long block scrolls inside a bounded height, so the card stays within reach however much the
// agent sends.
class ApprovalDetailView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumBlockHeight = 120;
    static constexpr int maximumSubjectHeight = 64;
    static constexpr int maximumToolWidth = 180;

    explicit ApprovalDetailView(const ApprovalDetail& detail, QWidget* parent = nullptr);

    const ApprovalDetail& detail() const { return m_detail; }
    QLabel* toolLabel() const { return m_tool; }
    FittedTextView* subjectView() const { return m_subject; }
    // One per block of the detail, in its order.
    const QList<FittedTextView*>& blockViews() const { return m_blocks; }

private:
    ApprovalDetail m_detail;
    QLabel* m_tool = nullptr;
    FittedTextView* m_subject = nullptr;
    QList<FittedTextView*> m_blocks;
};

} // namespace quorrel
