// SPDX-License-Identifier: MIT
#pragma once

#include <QPoint>
#include <QWidget>
#include <optional>

namespace quorrel {

// The mascot window itself: frameless, translucent, above other windows, and shown and clicked without taking
// the keyboard focus. A press anywhere its content does not use starts a window move; a right click asks for
// the context menu.
class DraggableHostingView : public QWidget {
    Q_OBJECT
public:
    explicit DraggableHostingView(QWidget* parent = nullptr);

    // Hosts `content` filling the whole window.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    // Lets the window take the keyboard focus (while the user types into a card) or keeps it from doing so.
    void setAcceptsFocus(bool accepts);
    bool acceptsFocus() const;

Q_SIGNALS:
    void contextMenuRequested(const QPoint& globalPosition);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_content = nullptr;
    // Set while the window is moved by hand, where the window manager cannot move it for us.
    std::optional<QPoint> m_dragOffset;
};

} // namespace quorrel
