// SPDX-License-Identifier: MIT
#pragma once

#include "mascot/default_mascot_assets.h"
#include "model/agent_session_state.h"

#include <QPixmap>
#include <QWidget>
#include <memory>

namespace quorrel {

// The small still mascot at the top of the status menu, always drawn from the built-in artwork, 112 x 112. In
// the error state it carries a red exclamation badge to the upper right.
class StaticMascotView : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 112;

    explicit StaticMascotView(std::shared_ptr<const MascotAssetProviding> assets = nullptr,
                              QWidget* parent = nullptr);

    void setState(AgentSessionState state);
    AgentSessionState state() const { return m_state; }
    bool hasImage() const { return !m_image.isNull(); }
    bool showsBadge() const { return m_state == AgentSessionState::error; }

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void reload();

    std::shared_ptr<const MascotAssetProviding> m_assets;
    AgentSessionState m_state = AgentSessionState::idle;
    QPixmap m_image;
};

} // namespace quorrel
