// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractButton>
#include <optional>

namespace quorrel {

// One answer of a question: its label and, below it, its description. Unchecked-able it is the quick form's
// one-tap answer (a full-width rounded tile); checkable it is a check box row of the full form.
class ChoiceButton : public QAbstractButton {
    Q_OBJECT
public:
    ChoiceButton(QString label, std::optional<QString> description, bool checkBox, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    // The answer Enter gives: the quick form's tile gets an accent edge.
    bool isDefault() const { return m_default; }
    void setDefault(bool isDefault);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRect textRect(int width) const;
    int textHeight(int width) const;

    QString m_label;
    std::optional<QString> m_description;
    bool m_checkBox;
    bool m_hovered = false;
    bool m_default = false;
};

} // namespace quorrel
