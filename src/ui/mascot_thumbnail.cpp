// SPDX-License-Identifier: MIT
#include "ui/mascot_thumbnail.h"

#include "look/symbol_icon.h"
#include "look/theme.h"
#include "mascot/aspect_fit.h"
#include "ui/video_first_frame.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace quorrel {

MascotThumbnail::MascotThumbnail(QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
}

QString MascotThumbnail::symbol() const {
    if (showsImage())
        return {};
    if (m_asset && m_asset->kind == MascotMediaKind::video)
        return QStringLiteral("film");
    return QStringLiteral("photo");
}

// Nothing is done when the asset is unchanged and either an asset is set or no image is held. An
// unreadable file set twice is therefore not read again.
void MascotThumbnail::setAsset(const std::optional<MascotAsset>& asset) {
    if (asset == m_asset && (asset || m_image.isNull()))
        return;
    m_asset = asset;
    m_image = {};
    // Each call bumps m_generation and the video callback carries the value it started with. For
    // example, a request made at 3 followed by another file at 4 means the frame tagged 3 is
    // dropped.
    const quint64 generation = ++m_generation;
    if (m_asset) {
        if (m_asset->kind == MascotMediaKind::video) {
            // The frame arrives later through the callback, and the "film" symbol is drawn until
            // then. The QPointer covers a thumbnail destroyed before the frame is ready.
            VideoFirstFrame::extract(
                m_asset->path, this,
                [self = QPointer<MascotThumbnail>(this), generation](const QImage& frame) {
                    // A newer file replaced this one while its frame was read.
                    if (!self || generation != self->m_generation)
                        return;
                    self->m_image = frame;
                    self->update();
                    Q_EMIT self->videoFrameLoaded();
                });
        } else {
            // The image is decoded on the GUI thread. Its format comes from the content rather
            // than the extension, and orientation metadata is applied. The scaled size fits twice
            // the side times the pixel ratio: a 4000 x 3000 image at ratio 2 fits 144 x 144 and
            // becomes 144 x 108.
            QImageReader reader(m_asset->path);
            reader.setDecideFormatFromContent(true);
            reader.setAutoTransform(true);
            const qreal dpr = devicePixelRatioF();
            const QSize full = reader.size();
            if (full.isValid())
                reader.setScaledSize(full.scaled(QSize(side * 2, side * 2) * dpr, Qt::KeepAspectRatio));
            // If the read fails, m_image stays null and the "photo" symbol is shown.
            m_image = reader.read();
        }
    }
    update();
}

// Everything is clipped to a rounded square with a radius of 6 and a faint backdrop. The image is
// drawn aspect-fitted, otherwise the symbol is drawn inset by 6 px on each side.
void MascotThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    painter.setClipPath(clip);
    painter.fillPath(clip, QColor(30, 40, 60, 16));
    if (!m_image.isNull()) {
        painter.drawImage(aspectFit(m_image.size(), rect()), m_image);
        return;
    }
    SymbolIcon::paint(painter, symbol(), Theme::secondaryText(), QRectF(rect()).adjusted(6, 6, -6, -6));
}

} // namespace quorrel
