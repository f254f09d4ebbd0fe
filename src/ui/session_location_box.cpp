// SPDX-License-Identifier: MIT
#include "ui/session_location_box.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorrel {

SessionLocationBox::SessionLocationBox(QWidget* parent) : QDialog(parent), m_text(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Go to session"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Quorrel could not bring this session forward. It is in:"), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_text->setObjectName(QStringLiteral("sessionLocation"));
    // Plain text, so a location containing angle brackets or ampersands shows as typed rather than
    // being read as markup.
    m_text->setTextFormat(Qt::PlainText);
    // Mouse selection lets the user copy part of the location, while the Copy button copies all of
    // it.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setWordWrap(true);
    layout->addWidget(m_text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* copyButton = new QPushButton(QStringLiteral("Copy"), this);
    copyButton->setObjectName(QStringLiteral("copyLocation"));
    connect(copyButton, &QPushButton::clicked, this, &SessionLocationBox::copy);
    buttons->addWidget(copyButton);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    // Close is the default button, so Enter closes and accepts the dialog rather than copying.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

void SessionLocationBox::setLocation(const QString& location) {
    m_text->setText(location);
}

// Reads back from the label, so it returns exactly what setLocation stored.
QString SessionLocationBox::location() const {
    return m_text->text();
}

void SessionLocationBox::copy() {
    // The clipboard pointer is checked for null; if there is none, Copy does nothing.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_text->text());
}

} // namespace quorrel
