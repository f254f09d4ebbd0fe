// SPDX-License-Identifier: MIT
#pragma once

#include "app/mascot_asset_store.h"
#include "model/agent_session_state.h"

#include <QPointer>
#include <QWidget>

namespace quorrel {

// The floating mascot's picture: the user's file for the current state (still image, GIF or video), else the
// built-in loop. The renderer is rebuilt, so playback starts over, whenever the state, the file or the
// revision of the user's mascot files changes; otherwise it keeps running undisturbed.
class AnimatedMascotView : public QWidget {
    Q_OBJECT
public:
    explicit AnimatedMascotView(MascotAssetStore assets, QWidget* parent = nullptr);

    // Looks the user's file up again when the state or the revision differs from the last call, and rebuilds
    // the renderer when its identity changed. Listing the folder on every call would put disk access on the
    // GUI thread for each session event; a file placed there by other means shows from the next change.
    void display(AgentSessionState state, qint64 revision);

    // state name ":" file name ":" revision: what decides whether a renderer can stay.
    static QString identity(AgentSessionState state, const std::optional<MascotAsset>& asset,
                            qint64 revision);

    QString currentIdentity() const { return m_identity; }
    QWidget* renderer() const { return m_renderer; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeRenderer(const std::optional<MascotAsset>& asset);

    MascotAssetStore m_assets;
    AgentSessionState m_state = AgentSessionState::idle;
    qint64 m_revision = -1;
    QString m_identity;
    QPointer<QWidget> m_renderer;
};

} // namespace quorrel
