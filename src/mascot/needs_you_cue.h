// SPDX-License-Identifier: MIT
#pragma once

#include <QPixmap>
#include <QWidget>

namespace quorrel {

// The still art's question bubble, drawn over the moving mascot while something waits for the user, so that
// "needs you" stands out at a glance whatever the loop shows. Still: drawn once per size into a pixmap, no
// timer at all, and clicks pass through to the window below.
class NeedsYouCue : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 56;

    explicit NeedsYouCue(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_bubble;
    qreal m_pixelRatio = 0;
};

} // namespace quorrel
