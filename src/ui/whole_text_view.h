// SPDX-License-Identifier: MIT
#pragma once

#include <QPlainTextEdit>

namespace quorrel {

// The whole of a long piece of agent text, exactly as sent, in a box of fixed height that scrolls. Only the
// lines in view are ever laid out, so that any length the agents can send opens at once and scrolls freely.
// Selectable and copyable; nothing in it is followed or loaded (it is never read as rich text).
class WholeTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int boxHeight = 280;

    WholeTextView(const QString& text, const QFont& font, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

} // namespace quorrel
