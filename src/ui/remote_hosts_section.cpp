// SPDX-License-Identifier: MIT
#include "ui/remote_hosts_section.h"

#include "app/app_model.h"
#include "base/visible_text.h"
#include "look/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorrel {

namespace {

// The text is set as plain text, so any markup in a host's message shows literally instead of
// being rendered. The colour goes into the palette's WindowText role, which is the role QLabel
// draws its text with.
QLabel* captionLabel(const QString& text, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::font(Theme::TextStyle::caption));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

// The widgets run from top to bottom: the title, the host rows, the name field with its Add
// button, and a hidden error line. The rows are rebuilt by refresh on each remoteHostsChanged, and
// once here even without a model, in which case they stay empty.
RemoteHostsSection::RemoteHostsSection(AppModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("Remote hosts"), this);
    title->setFont(Theme::font(Theme::TextStyle::callout, QFont::DemiBold));
    column->addWidget(title);

    // The rows get a widget and layout of their own, so refresh can empty and refill them without
    // touching the title, the field or the error line.
    auto* rows = new QWidget(this);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(4);
    column->addWidget(rows);

    auto* adding = new QHBoxLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("remoteHostName"));
    m_name->setPlaceholderText(QStringLiteral("Host, as after ssh"));
    m_name->setMaxLength(255);
    adding->addWidget(m_name, 1);
    m_add = new QPushButton(QStringLiteral("Add Host"), this);
    m_add->setObjectName(QStringLiteral("secondary"));
    m_add->setAccessibleName(QStringLiteral("addRemoteHost"));
    adding->addWidget(m_add);
    column->addLayout(adding);
    // Both the button and Return in the field reach add, which ignores a name that is blank after
    // trimming.
    connect(m_add, &QPushButton::clicked, this, &RemoteHostsSection::add);
    connect(m_name, &QLineEdit::returnPressed, this, &RemoteHostsSection::add);

    // It starts empty and hidden; showResult gives it text and shows it only for a non-empty
    // error.
    m_error = captionLabel(QString(), Theme::red(), this);
    m_error->hide();
    column->addWidget(m_error);

    if (m_model)
        connect(m_model, &AppModel::remoteHostsChanged, this, &RemoteHostsSection::refresh);
    refresh();
}

// This matches the "remoteHost" property that each row's Remove button carries, searching every
// descendant; the first match found is returned.
QPushButton* RemoteHostsSection::removeButton(const QString& name) const {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button->property("remoteHost").toString() == name)
            return button;
    }
    return nullptr;
}

// Each row's first QLabel is its state line, read in layout order; a layout item without a widget
// is skipped.
QStringList RemoteHostsSection::lines() const {
    QStringList shown;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (QWidget* row = m_rows->itemAt(i)->widget())
            shown.append(row->findChild<QLabel*>()->text());
    }
    return shown;
}

QString RemoteHostsSection::errorText() const {
    // A hidden error line counts as no error, even if it still holds the text of an earlier
    // failure.
    return m_error->isHidden() ? QString() : m_error->text();
}

void RemoteHostsSection::refresh() {
    // Later: the click that led here may come from a button in one of these rows.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        // It is hidden at once because deleteLater frees it only when control returns to the event
        // loop; takeAt returns null once the layout is empty, which ends the loop.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    if (!m_model)
        return;
    // There is one row per host, in the model's order: a wrapping state line that takes the spare
    // width, drawn red only when the link is down, and a Remove button.
    for (const RemoteHostStatus& host : m_model->remoteHosts()) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        // ssh's messages come from the host: shown as text, with anything hidden in them made visible.
        const QColor colour = host.state == RemoteLinkState::down ? Theme::red() : Theme::primaryText();
        layout->addWidget(captionLabel(VisibleText()(host.line, VisibleText::Lines::escape), colour, row), 1);
        auto* remove = new QPushButton(QStringLiteral("Remove"), row);
        remove->setObjectName(QStringLiteral("borderless"));
        remove->setAccessibleName(QStringLiteral("removeRemoteHost"));
        remove->setProperty("remoteHost", host.name);
        // The name is copied into the lambda, so a click removes the host its row was built for,
        // even if the list has changed since.
        const QString name = host.name;
        connect(remove, &QPushButton::clicked, this, [this, name] { this->remove(name); });
        layout->addWidget(remove);
        m_rows->addWidget(row);
    }
}

void RemoteHostsSection::add() {
    if (!m_model)
        return;
    const QString name = m_name->text().trimmed();
    if (name.isEmpty())
        return;
    // The field is cleared only when the model accepts the host, so a rejected name stays there to
    // be corrected. The error line is cleared or set either way.
    const Result<void> added = m_model->addRemoteHost(name);
    if (added)
        m_name->clear();
    showResult(added ? QString() : added.error().description);
}

void RemoteHostsSection::remove(const QString& name) {
    if (!m_model)
        return;
    const Result<void> removed = m_model->removeRemoteHost(name);
    // Removal shares the error line with adding; a successful removal clears whatever error was
    // showing.
    showResult(removed ? QString() : removed.error().description);
}

void RemoteHostsSection::showResult(const QString& error) {
    // The error is escaped the same way as host lines before it is shown; an empty error hides the
    // line.
    m_error->setText(VisibleText()(error, VisibleText::Lines::escape));
    m_error->setVisible(!error.isEmpty());
}

} // namespace quorrel
