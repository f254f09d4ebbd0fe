// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

namespace quorrel {

// The panel the mascot window shows beside the mascot while requests wait. The desktop shell hands in the
// real one (the questions panel); the mascot only needs to know when the user starts and stops typing into
// it, because only then may the window take the keyboard focus.
class MascotSidePanel : public QWidget {
    Q_OBJECT
public:
    explicit MascotSidePanel(QWidget* parent = nullptr) : QWidget(parent) {}

    // The height the panel's content needs at `width` to show without scrolling (0: no wish). The window
    // grows towards it, within limits, so that a card's choices are in view without scrolling.
    virtual int wantedHeight(int width) const {
        Q_UNUSED(width);
        return 0;
    }

Q_SIGNALS:
    void textEditingStarted();
    void textEditingFinished();
    // What wantedHeight() answers may have changed (cards came, went or were laid out anew).
    void wantedHeightChanged();
};

} // namespace quorrel
