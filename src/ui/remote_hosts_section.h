// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quorrel {

class AppModel;

// The status menu's remote hosts: each host with the state line of its link and a Remove button, a field for
// the name of a host to add (what the user types after `ssh`) with its Add button, and the last error in red.
// Adding and removing go through the model.
class RemoteHostsSection : public QWidget {
    Q_OBJECT
public:
    explicit RemoteHostsSection(AppModel* model, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    QPushButton* addButton() const { return m_add; }
    // The Remove button of the host `name`, or null.
    QPushButton* removeButton(const QString& name) const;
    // The state lines shown, in order.
    QStringList lines() const;
    QString errorText() const;

private:
    void refresh();
    void add();
    void remove(const QString& name);
    void showResult(const QString& error);

    QPointer<AppModel> m_model;
    QVBoxLayout* m_rows = nullptr;
    QLineEdit* m_name = nullptr;
    QPushButton* m_add = nullptr;
    QLabel* m_error = nullptr;
};

} // namespace quorrel
