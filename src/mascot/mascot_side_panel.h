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

Q_SIGNALS:
    void textEditingStarted();
    void textEditingFinished();
};

} // namespace quorrel
