// SPDX-License-Identifier: MIT
#pragma once

#include "mascot/mascot_status.h"

#include <QWidget>

namespace quorrel {

// The capsule under the mascot: a coloured dot, the status text and, with sessions, "· " and their count.
class StatusPill : public QWidget {
    Q_OBJECT
public:
    explicit StatusPill(QWidget* parent = nullptr);

    void setStatus(const MascotStatus& status);
    const MascotStatus& status() const { return m_status; }
    // The count text, "· 3", or empty without sessions.
    QString countText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MascotStatus m_status;
};

} // namespace quorrel
