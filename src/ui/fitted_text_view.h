// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QTextEdit>

namespace quorrel {

// A read-only piece of agent text inside a card: as tall as its content up to a limit, scrolling beyond it,
// and wrapped (anywhere, if a word is too long) so that nothing is hidden to the side. The text can be
// selected and copied, but nothing in it is followed or loaded: links stay text, and an image is shown as a
// line naming it, never fetched from the network or read from disk.
class FittedTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit FittedTextView(int maximumContentHeight, QWidget* parent = nullptr);

    // The text exactly as given, never read as rich text.
    void showPlainText(const QString& text, const QFont& font);
    // The text rendered as Markdown, with any HTML in it left as text.
    void showMarkdown(const QString& markdown, const QFont& font);

    int maximumContentHeight() const { return m_maximumContentHeight; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void contentChanged();

    int m_maximumContentHeight;
    // heightForWidth lays the text out in a copy of the document; asked again and again for the same widths.
    mutable QHash<int, int> m_heights;
};

} // namespace quorrel
