// SPDX-License-Identifier: MIT
#include "ui/mascot_settings_section.h"

#include "app/app_model.h"
#include "look/theme.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace quorrel {

// The picker starts as the static pickFile. Each row gets a lambda that calls m_picker at click
// time, so a picker set later through setFilePicker reaches rows already built. An empty m_picker
// makes every pick return an empty string, which a row treats as cancelled.
MascotSettingsSection::MascotSettingsSection(AppModel* model, QWidget* parent)
    : QWidget(parent), m_model(model), m_picker(&MascotSettingsSection::pickFile) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("Mascot"), this);
    heading->setFont(Theme::font(Theme::TextStyle::headline));
    column->addWidget(heading);
    auto* hint = new QLabel(
        QStringLiteral(
            "Upload an image, GIF, or video for each state. Leave a state empty to use the default."),
        this);
    hint->setFont(Theme::font(Theme::TextStyle::caption));
    hint->setWordWrap(true);
    QPalette secondary = hint->palette();
    secondary.setColor(QPalette::WindowText, Theme::secondaryText());
    hint->setPalette(secondary);
    column->addWidget(hint);
    // There is one row per value of allMascotSlots, added in that order. m_rows keeps them so that
    // refresh can reach each one and rows() can hand them out.
    for (MascotSlot slot : allMascotSlots) {
        auto* row = new MascotUploadRow(
            model, slot,
            [this](QWidget* dialogParent) { return m_picker ? m_picker(dialogParent) : QString(); }, this);
        m_rows.append(row);
        column->addWidget(row);
    }
    // The error label is added empty; the refresh at the end of the constructor sets its text and
    // hides it unless the model reports an upload error.
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("uploadError"));
    m_error->setFont(Theme::font(Theme::TextStyle::caption));
    m_error->setWordWrap(true);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, Theme::red());
    m_error->setPalette(red);
    column->addWidget(m_error);
    // A changed stored file and a changed error both lead to the same full refresh. With no model
    // nothing is connected, and the rows show "Default".
    if (m_model) {
        connect(m_model, &AppModel::mascotAssetRevisionChanged, this, &MascotSettingsSection::refresh);
        connect(m_model, &AppModel::mascotUploadErrorChanged, this, &MascotSettingsSection::refresh);
    }
    refresh();
}

QStringList MascotSettingsSection::fileDialogFilters() {
    // Each extension is listed in both lower and upper case, so a file with either spelling passes
    // the filter. The first entry gathers every accepted type into one choice.
    return {QStringLiteral("Images and videos (*.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.gif *.GIF *.mp4 *.MP4 "
                           "*.mov *.MOV)"),
            QStringLiteral("PNG image (*.png *.PNG)"),
            QStringLiteral("JPEG image (*.jpg *.JPG *.jpeg *.JPEG)"),
            QStringLiteral("GIF image (*.gif *.GIF)"),
            QStringLiteral("MPEG-4 movie (*.mp4 *.MP4)"),
            QStringLiteral("QuickTime movie (*.mov *.MOV)")};
}

QString MascotSettingsSection::pickFile(QWidget* parent) {
    // The dialog opens at the home folder, and ExistingFile allows a single file that must exist.
    // exec blocks until the dialog is closed.
    QFileDialog dialog(parent, QStringLiteral("Choose a Mascot File"), QDir::homePath());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(fileDialogFilters());
    // Cancelling, or accepting with no file selected, gives an empty string, which the rows read
    // as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void MascotSettingsSection::setFilePicker(MascotUploadRow::FilePicker picker) {
    m_picker = std::move(picker);
}

QString MascotSettingsSection::errorText() const {
    return m_error->text();
}

bool MascotSettingsSection::showsError() const {
    return !m_error->isHidden();
}

// Rows are refreshed before the label. m_model is a QPointer, so once the model is gone this shows
// no error and every row falls back to its default.
void MascotSettingsSection::refresh() {
    for (MascotUploadRow* row : std::as_const(m_rows))
        row->refresh();
    // The label's visibility follows whether an error is present, not whether its text is empty.
    // An empty error string still shows the label.
    const std::optional<QString> error = m_model ? m_model->mascotUploadError() : std::nullopt;
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

} // namespace quorrel
