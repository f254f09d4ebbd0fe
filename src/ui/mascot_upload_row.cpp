// SPDX-License-Identifier: MIT
#include "ui/mascot_upload_row.h"

#include "app/app_model.h"
#include "base/enum_text.h"
#include "look/theme.h"
#include "ui/mascot_thumbnail.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorrel {

// The label table maps each MascotSlot to its display name and is checked at compile time by the
// static_assert.
QString MascotUploadRow::label(MascotSlot slot) {
    static constexpr EnumText<MascotSlot> labels[] = {
        {MascotSlot::idle, "Idle"},
        {MascotSlot::working, "Working"},
        {MascotSlot::needsInput, "Needs Input"},
    };
    static_assert(hasRowForEveryValue(labels));
    return textOf(labels, slot);
}

// The row is laid out as the thumbnail, then the slot name above the file name, then a stretch
// that pushes both buttons to the right edge. The refresh at the end fills these in from the
// store.
MascotUploadRow::MascotUploadRow(AppModel* model, MascotSlot slot, FilePicker picker, QWidget* parent)
    : QWidget(parent), m_model(model), m_slot(slot), m_picker(std::move(picker)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_thumbnail = new MascotThumbnail(this);
    row->addWidget(m_thumbnail);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* name = new QLabel(label(slot), this);
    name->setFont(Theme::font(Theme::TextStyle::body));
    text->addWidget(name);
    m_file = new QLabel(this);
    m_file->setObjectName(QStringLiteral("fileName"));
    m_file->setFont(Theme::font(Theme::TextStyle::caption));
    QPalette palette = m_file->palette();
    palette.setColor(QPalette::WindowText, Theme::secondaryText());
    m_file->setPalette(palette);
    text->addWidget(m_file);
    row->addLayout(text);
    row->addStretch(1);

    auto* choose = new QPushButton(QStringLiteral("Choose File\u2026"), this);
    choose->setObjectName(QStringLiteral("secondary"));
    choose->setCursor(Qt::PointingHandCursor);
    connect(choose, &QPushButton::clicked, this, &MascotUploadRow::chooseFile);
    row->addWidget(choose);
    m_reset = new QPushButton(QStringLiteral("Reset"), this);
    m_reset->setObjectName(QStringLiteral("secondary"));
    m_reset->setCursor(Qt::PointingHandCursor);
    connect(m_reset, &QPushButton::clicked, this, &MascotUploadRow::reset);
    row->addWidget(m_reset);
    refresh();
}

QString MascotUploadRow::fileText() const {
    return m_file->text();
}

bool MascotUploadRow::hasResetButton() const {
    return !m_reset->isHidden();
}

// The slot is mapped to a session state to look up its stored file. With no model or no stored
// file, the row shows "Default", hides Reset and lets the thumbnail draw its symbol.
void MascotUploadRow::refresh() {
    const std::optional<MascotAsset> asset =
        m_model ? m_model->mascotAssets().asset(toSessionState(m_slot)) : std::nullopt;
    m_thumbnail->setAsset(asset);
    // Only the file name is shown, without its folder; for example "/x/y/cat.gif" shows as
    // "cat.gif".
    m_file->setText(asset ? QFileInfo(asset->path).fileName() : QStringLiteral("Default"));
    m_reset->setVisible(asset.has_value());
}

// Nothing happens without a picker or a model, and an empty path means the user cancelled. The row
// does not refresh itself here: the section redraws every row when the model signals a new asset
// revision or an upload error.
void MascotUploadRow::chooseFile() {
    if (!m_picker || !m_model)
        return;
    const QString path = m_picker(this);
    if (path.isEmpty())
        return;
    m_model->saveMascotAsset(path, toSessionState(m_slot));
}

// Like chooseFile, this only asks the model to act; the visible change arrives through the
// section's refresh.
void MascotUploadRow::reset() {
    if (m_model)
        m_model->resetMascotAsset(toSessionState(m_slot));
}

} // namespace quorrel
