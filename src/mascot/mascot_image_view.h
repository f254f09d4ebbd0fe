// SPDX-License-Identifier: MIT
#pragma once

#include "mascot/scaled_frame_cache.h"

#include <QImage>
#include <QWidget>

namespace quorrel {

// A user's still image, scaled to fit.
class MascotImageView : public QWidget {
    Q_OBJECT
public:
    MascotImageView(QImage image, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    ScaledFrameCache m_cache;
};

} // namespace quorrel
