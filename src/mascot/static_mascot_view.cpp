// SPDX-License-Identifier: MIT
#include "mascot/static_mascot_view.h"

#include "look/symbol_icon.h"

#include <QPainter>
#include <QSvgRenderer>

namespace quorrel {

// A null provider falls back to the built-in DefaultMascotAssets, so m_assets is never null
// afterwards and reload() and setState() can dereference it without checking.
StaticMascotView::StaticMascotView(std::shared_ptr<const MascotAssetProviding> assets, QWidget* parent)
    : QWidget(parent), m_assets(assets ? std::move(assets) : std::make_shared<DefaultMascotAssets>()) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
    reload();
}

void StaticMascotView::setState(AgentSessionState state) {
    // Work is skipped only when the state is unchanged and either the image is already loaded or
    // the state has no artwork. An unchanged state whose earlier load failed is rendered again.
    if (state == m_state && (hasImage() || !m_assets->imageURL(state)))
        return;
    m_state = state;
    reload();
    update();
}

void StaticMascotView::reload() {
    // The image is cleared first, so that any failed step below leaves no picture from the
    // previous state.
    m_image = {};
    setAccessibleName(QStringLiteral("Quorrel ") + toText(m_state));
    const auto path = m_assets->imageURL(m_state);
    if (!path)
        return;
    QSvgRenderer renderer(*path);
    if (!renderer.isValid())
        return;
    const qreal dpr = devicePixelRatioF();
    // The SVG's own size is scaled to fit within 112 x 112 keeping its aspect ratio, then
    // multiplied by the device pixel ratio so the pixmap stays sharp on high-density screens.
    const QSizeF size = QSizeF(renderer.defaultSize()).scaled(QSizeF(side, side), Qt::KeepAspectRatio);
    QPixmap pixmap((size * dpr).toSize());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(dpr);
    m_image = pixmap;
}

void StaticMascotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_image.isNull()) {
        const QSizeF size = m_image.deviceIndependentSize();
        // The image is centred by its device-independent size, so artwork that is not square gets
        // equal margins on both sides.
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), m_image);
    }
    if (showsBadge()) {
        // The badge is centred 45 right of and 45 above the widget's centre. Its white disc is 1.5
        // larger in radius than the icon, which gives the icon a ring.
        const QPointF centre = QRectF(rect()).center() + QPointF(45, -45);
        const qreal badge = 22;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(centre, badge / 2 + 1.5, badge / 2 + 1.5);
        SymbolIcon::paint(painter, QStringLiteral("exclamationmark.circle.fill"), QColor(0xe5, 0x3e, 0x3e),
                          QRectF(centre.x() - badge / 2, centre.y() - badge / 2, badge, badge));
    }
}

} // namespace quorrel
