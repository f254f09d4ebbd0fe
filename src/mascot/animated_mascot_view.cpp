// SPDX-License-Identifier: MIT
#include "mascot/animated_mascot_view.h"

#include "mascot/default_mascot_loop_view.h"
#include "mascot/mascot_gif_view.h"
#include "mascot/mascot_image_view.h"
#include "mascot/mascot_video_view.h"

#include <QFileInfo>
#include <QImageReader>

namespace quorrel {

AnimatedMascotView::AnimatedMascotView(MascotAssetStore assets, QWidget* parent)
    : QWidget(parent), m_assets(std::move(assets)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString AnimatedMascotView::identity(AgentSessionState state, const std::optional<MascotAsset>& asset,
                                     qint64 revision) {
    // Only the file name counts, not its folder. With no asset the middle part is empty, so
    // revision 3 gives the state text followed by "::3".
    const QString file = asset ? QFileInfo(asset->path).fileName() : QString();
    return toText(state) + QLatin1Char(':') + file + QLatin1Char(':') + QString::number(revision);
}

void AnimatedMascotView::display(AgentSessionState state, qint64 revision) {
    // Same state and revision with a live renderer: no lookup at all, so no disk access.
    if (m_renderer && state == m_state && revision == m_revision)
        return;
    m_state = state;
    m_revision = revision;
    const std::optional<MascotAsset> asset = m_assets.asset(state);
    const QString id = identity(state, asset, revision);
    if (id == m_identity && m_renderer)
        return;
    m_identity = id;
    // The old renderer goes before the new one is made. m_renderer is a QPointer, so it is null if
    // the renderer was destroyed elsewhere, and deleting null does nothing.
    delete m_renderer;
    m_renderer = makeRenderer(asset);
    // The renderer fills this view, and resizeEvent keeps it that way.
    m_renderer->setGeometry(rect());
    m_renderer->show();
}

QWidget* AnimatedMascotView::makeRenderer(const std::optional<MascotAsset>& asset) {
    if (asset) {
        switch (asset->kind) {
        case MascotMediaKind::staticImage: {
            QImageReader reader(asset->path);
            // The format is decided from the file's bytes rather than its extension, and the
            // image's stored orientation is applied.
            reader.setDecideFormatFromContent(true);
            reader.setAutoTransform(true);
            const QImage image = reader.read();
            if (!image.isNull())
                return new MascotImageView(image, this);
            break; // a file that does not decode shows the built-in loop
        }
        case MascotMediaKind::animatedGIF: {
            // A GIF that gives no frames falls through to the built-in loop.
            QList<GIFFrame> frames = MascotGIFView::loadFrames(asset->path);
            if (!frames.isEmpty())
                return new MascotGIFView(std::move(frames), this);
            break;
        }
        case MascotMediaKind::video:
            // A video is not checked here; its view gets the path as is.
            return new MascotVideoView(asset->path, this);
        }
    }
    // Used when there is no user file for the state, or when a still image or GIF did not decode.
    return new DefaultMascotLoopView(this);
}

void AnimatedMascotView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_renderer)
        m_renderer->setGeometry(rect());
}

} // namespace quorrel
