// SPDX-License-Identifier: MIT
#pragma once

#include "ui/mascot_upload_row.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace quorrel {

class AppModel;

// The last block of the status menu: one upload row per mascot slot and, after a failed save or reset, the
// error in red.
class MascotSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit MascotSettingsSection(AppModel* model, QWidget* parent = nullptr);

    // The open dialog's filter: the five accepted types (PNG, JPEG, GIF, MPEG-4 movie, QuickTime movie).
    static QStringList fileDialogFilters();
    // The default picker: a file dialog with those filters, single file, no folders.
    static QString pickFile(QWidget* parent);
    // Replaces the file dialog (tests).
    void setFilePicker(MascotUploadRow::FilePicker picker);

    QList<MascotUploadRow*> rows() const { return m_rows; }
    QString errorText() const;
    bool showsError() const;

private:
    void refresh();

    QPointer<AppModel> m_model;
    QList<MascotUploadRow*> m_rows;
    QLabel* m_error = nullptr;
    MascotUploadRow::FilePicker m_picker;
};

} // namespace quorrel
