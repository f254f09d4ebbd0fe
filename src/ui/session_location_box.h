// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QLabel;

namespace quorrel {

// Where a session is, when "go to session" could not bring its terminal forward: the text (selectable) and a
// button that copies it, so that the user can find the pane or window themselves.
class SessionLocationBox : public QDialog {
    Q_OBJECT
public:
    explicit SessionLocationBox(QWidget* parent = nullptr);

    void setLocation(const QString& location);
    QString location() const;
    // Puts the location on the clipboard.
    void copy();

private:
    QLabel* m_text;
};

} // namespace quorrel
