// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace quorrel {

// What the built-in loop and a user's GIF have in common: a transparent view that shows frames on a clock
// started when it was made, wakes up only when the frame is due to change, and runs no timer while it has
// fewer than two frames or cannot be seen (hidden, unmapped, minimised). A window that becomes exposed again
// restarts it.
class AnimatedFrameView : public QWidget {
    Q_OBJECT
public:
    virtual int frameCount() const = 0;
    bool isAnimating() const { return m_timer.isActive(); }

protected:
    explicit AnimatedFrameView(QWidget* parent);

    qint64 elapsedMs() const { return m_clock.elapsed(); }

    // Milliseconds until the frame shown changes (at least 1).
    virtual int millisecondsToNextFrame() const = 0;
    // The timer went off: repaint what changed.
    virtual void advance() = 0;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleNextFrame();
    // False while the window is hidden or the window system does not show it. Also watches the window, so
    // that the next Expose restarts an animation stopped meanwhile.
    bool isOnScreen();

    QElapsedTimer m_clock;
    QTimer m_timer;
};

} // namespace quorrel
