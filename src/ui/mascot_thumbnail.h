// SPDX-License-Identifier: MIT
#pragma once

#include "app/mascot_asset_store.h"

#include <QImage>
#include <QWidget>
#include <optional>

namespace quorrel {

// The 36 x 36 preview of a slot's file: the image itself, a video's first frame, or the "photo" / "film"
// symbol when there is no file or it cannot be shown.
class MascotThumbnail : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 36;

    explicit MascotThumbnail(QWidget* parent = nullptr);

    void setAsset(const std::optional<MascotAsset>& asset);
    std::optional<MascotAsset> asset() const { return m_asset; }

    // What is drawn: an image, or the name of the symbol shown instead.
    bool showsImage() const { return !m_image.isNull(); }
    QString symbol() const;

    QSize sizeHint() const override { return {side, side}; }

Q_SIGNALS:
    void videoFrameLoaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<MascotAsset> m_asset;
    QImage m_image;
    quint64 m_generation = 0;
};

} // namespace quorrel
