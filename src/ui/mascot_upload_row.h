// SPDX-License-Identifier: MIT
#pragma once

#include "app/mascot_asset_store.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace quorrel {

class AppModel;
class MascotThumbnail;

// One slot of the mascot settings: preview, slot name, the stored file's name (or "Default"), "Choose File…"
// and, with a stored file, "Reset".
class MascotUploadRow : public QWidget {
    Q_OBJECT
public:
    // Asks the user for a file; an empty text means cancelled.
    using FilePicker = std::function<QString(QWidget* parent)>;

    MascotUploadRow(AppModel* model, MascotSlot slot, FilePicker picker, QWidget* parent = nullptr);

    static QString label(MascotSlot slot);

    MascotSlot slot() const { return m_slot; }
    QString fileText() const;
    bool hasResetButton() const;
    MascotThumbnail* thumbnail() const { return m_thumbnail; }

    // Re-reads the slot's file from the store.
    void refresh();
    void chooseFile();
    void reset();

private:
    QPointer<AppModel> m_model;
    MascotSlot m_slot;
    FilePicker m_picker;
    MascotThumbnail* m_thumbnail = nullptr;
    QLabel* m_file = nullptr;
    QPushButton* m_reset = nullptr;
};

} // namespace quorrel
